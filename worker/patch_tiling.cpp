/*
 * Prepares an image for the models by cutting it into equal square patches that cover it to the
 * edges. prepare_patches optionally halves the image with max_pool_2x2, then extract_patches
 * validates the configuration through tiling_stride, lays out start positions on both axes and
 * copies the patches in parallel. The per-image results are finally joined into flat lists in
 * which patch k and position k belong together, and image_ranges tells which stretch belongs to
 * which image.
 */
#include "worker/patch_tiling.h"

#include "base/text.h"
#include "worker/parallel_steps.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel::worker {
namespace {

// The larger of two values where a NaN gives way to the other one.
float max_ignoring_nan(float a, float b) { return std::fmax(a, b); }

}  // namespace

uint64_t patch_stride(uint64_t patch_size, float overlap_ratio) {
  // A patch of 256 with overlap 0.25 gives a stride of 192.
  const float t = (1.0f - overlap_ratio) * static_cast<float>(patch_size);
  uint64_t stride = 0;
  // Converting NaN, a negative or a too large float to an integer is undefined, so these are
  // sorted out first. The limit rounds up to 2^64 as a float, which itself does not fit, hence the
  // >= below.
  if (std::isnan(t) || t <= 0.0f) {
    stride = 0;
  } else if (t >= static_cast<float>(std::numeric_limits<uint64_t>::max())) {
    stride = std::numeric_limits<uint64_t>::max();
  } else {
    stride = static_cast<uint64_t>(t);
  }
  return std::max<uint64_t>(1, stride);
}

std::vector<uint64_t> patch_starts(uint64_t length, uint64_t patch_size, uint64_t stride) {
  // The last permitted start. Unsigned, so a length below patch_size would wrap; tiling_stride
  // refuses that case before extract_patches gets here.
  const uint64_t d = length - patch_size;
  std::vector<uint64_t> starts;
  starts.reserve(d / stride + 2);
  for (uint64_t s = 0;; s += stride) {
    starts.push_back(s);
    // Compares the remaining distance instead of s + stride, which could overflow. For length
    // 1000, patch 256 and stride 192, d is 744; the loop stops at 576 with 168 left, and 744 is
    // added below.
    if (d - s < stride) break;
  }
  if (starts.back() != d) starts.push_back(d);
  return starts;
}

FloatArray max_pool_2x2(const FloatArray& image) {
  const size_t channels = image.dim(0), rows = image.dim(1), columns = image.dim(2);
  const size_t h = rows / 2, w = columns / 2;
  FloatArray out = FloatArray::uninitialised({channels, h, w});
  if (h == 0 || w == 0) return out;
  // One step per output row across all channels: with h = 4, step 6 is channel 1, row 2. Each step
  // writes only its own row.
  parallel_each(channels * h, [&](size_t row) {
    const size_t c = row / h, i = row % h;
    const float* top = image.data.data() + (c * rows + 2 * i) * columns;
    const float* bottom = top + columns;
    float* dst = out.data.data() + row * w;
    for (size_t j = 0; j < w; ++j) {
      const float a = top[2 * j], b = top[2 * j + 1], e = bottom[2 * j], f = bottom[2 * j + 1];
      // A NaN comes out only when all four cells are NaN.
      dst[j] = max_ignoring_nan(max_ignoring_nan(max_ignoring_nan(a, b), e), f);
    }
  });
  return out;
}

std::vector<FloatArray> half_res_images(const FloatArray& image) {
  std::vector<FloatArray> images;
  images.push_back(max_pool_2x2(image));
  return images;
}

Result<uint64_t> tiling_stride(const LinterConfig& config, uint64_t rows, uint64_t columns) {
  const float overlap = config.overlap_ratio;
  // The negated range test also refuses NaN. An overlap of 1 would leave no advance between
  // patches.
  if (!(overlap >= 0.0f && overlap < 1.0f)) return fail_fmt("overlap_ratio must be in [0, 1), got {}", disp(overlap));
  const uint64_t p = config.patch_size;
  if (rows < p || columns < p)
    return fail_fmt("patch_size ({}) cannot exceed tensor dimensions ({}, {})", p, rows, columns);
  return patch_stride(p, overlap);
}

Result<ImagePatches> extract_patches(const FloatArray& image, const LinterConfig& config) {
  const size_t channels = image.dim(0), rows = image.dim(1), columns = image.dim(2);
  const uint64_t p = config.patch_size;
  const uint64_t stride = OSTREL_TRY(tiling_stride(config, rows, columns));
  const std::vector<uint64_t> ys = patch_starts(rows, p, stride);
  const std::vector<uint64_t> xs = patch_starts(columns, p, stride);
  ImagePatches out;
  out.positions.reserve(ys.size() * xs.size());
  for (const uint64_t y : ys)
    for (const uint64_t x : xs) out.positions.emplace_back(y, x);
  // Sized beforehand so that each parallel step can fill its own slot without a lock.
  out.patches.resize(out.positions.size());
  parallel_each(out.positions.size(), [&](size_t k) {
    const auto [y, x] = out.positions[k];
    // May start uninitialised because the copies below fill every row of every channel.
    FloatArray patch = FloatArray::uninitialised({channels, p, p});
    for (size_t c = 0; c < channels; ++c)
      for (size_t r = 0; r < p; ++r)
        std::memcpy(patch.data.data() + (c * p + r) * p, image.data.data() + (c * rows + y + r) * columns + x,
                    p * sizeof(float));
    out.patches[k] = std::move(patch);
  });
  return out;
}

Result<PreparedPatches> prepare_patches(const FloatArray& image, const LinterConfig& config) {
  const auto start = std::chrono::steady_clock::now();
  PreparedPatches prepared;
  prepared.half_res = config.half_res;
  prepared.input_sizes.emplace_back(image.dim(1), image.dim(2));
  // Owns the reduced images. The pointers in images refer to its elements, so it must outlive the
  // extraction and not grow after they are taken.
  std::vector<FloatArray> reduced;
  if (config.half_res) reduced = half_res_images(image);
  std::vector<const FloatArray*> images;
  if (config.half_res) {
    for (const FloatArray& r : reduced) images.push_back(&r);
  } else {
    images.push_back(&image);
  }
  for (const FloatArray* i : images) prepared.image_sizes.emplace_back(i->dim(1), i->dim(2));
  std::vector<ImagePatches> per_image(images.size());
  OSTREL_TRY(parallel_steps(images.size(), [&](size_t i) -> Result<void> {
    per_image[i] = OSTREL_TRY(extract_patches(*images[i], config));
    return {};
  }));
  // Joined serially in image order, moving the patches. Taking first before the append makes each
  // range start where the previous one ended.
  for (ImagePatches& one : per_image) {
    const size_t first = prepared.patches.size();
    for (FloatArray& p : one.patches) prepared.patches.push_back(std::move(p));
    prepared.positions.insert(prepared.positions.end(), one.positions.begin(), one.positions.end());
    prepared.image_ranges.emplace_back(first, prepared.patches.size());
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  write_worker_line(fmt::format("[prepare_patches] extract={:.1f}ms  patches={}  half_res={}", ms,
                                prepared.patches.size(), config.half_res ? "true" : "false"));
  return prepared;
}

}  // namespace ostrel::worker
