/*
 * Turns per-patch model outputs back into whole-image maps by a weighted average. blend_prepared
 * takes each image's slice of the outputs and positions, has blend_patches sum it over the image,
 * and enlarges the result when the tiling ran at half resolution. blend_patches builds the window
 * weights once, adds weighted values and weights into two separate arrays, then scales each pixel
 * by blend_normaliser. The work is split by image rows rather than by patches, so overlapping
 * patches are never added to one pixel from two threads.
 */
#include "worker/patch_blending.h"

#include "base/text.h"
#include "worker/parallel_steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::worker {

std::vector<float> blend_window_weights(const LinterConfig& config) {
  const size_t p = config.patch_size;
  // The centre falls between two pixels when the size is even (1.5 for a patch of 4), which keeps
  // the window symmetric.
  const float centre = static_cast<float>(p - 1) * 0.5f;
  const float sigma = config.sigma_ratio * static_cast<float>(p);
  std::vector<float> w(p, 1.0f);
  switch (config.blend_window) {
    case BlendWindow::Gaussian:
      for (size_t i = 0; i < p; ++i) {
        const float d = std::fabs(static_cast<float>(i) - centre);
        const float q = d / sigma;
        // The cutoff is counted in sigmas. Beyond it the weight is exactly zero, so a pixel
        // covered only by such weights sums to 0, and the 1e8 factor leaves it 0.
        w[i] = d <= config.gaussian_cutoff * sigma ? std::exp(-0.5f * q * q) : 0.0f;
      }
      break;
    case BlendWindow::Exponential:
      for (size_t i = 0; i < p; ++i) w[i] = std::exp(-std::fabs(static_cast<float>(i) - centre) / sigma);
      break;
    case BlendWindow::Triangular: {
      float top = 0.0f;
      for (size_t i = 0; i < p; ++i) {
        // One more than the distance to the nearer edge, so border pixels keep some weight: a
        // patch of 4 gives 1, 2, 2, 1, and after division by the top 0.5, 1, 1, 0.5.
        w[i] = static_cast<float>(std::min(i, p - 1 - i) + 1);
        top = std::max(top, w[i]);
      }
      for (float& v : w) v /= top;
      break;
    }
    case BlendWindow::Uniform: break;
  }
  return w;
}

std::vector<float> blend_weights_2d(const LinterConfig& config) {
  const size_t p = config.patch_size;
  const std::vector<float> w = blend_window_weights(config);
  std::vector<float> w2(p * p);
  for (size_t i = 0; i < p; ++i)
    for (size_t j = 0; j < p; ++j) w2[i * p + j] = w[i] * w[j];
  return w2;
}

Result<void> check_sigma_ratio(const LinterConfig& config) {
  const float sigma_ratio = config.sigma_ratio;
  // Written as a negated comparison so that NaN is refused too.
  if (!(sigma_ratio > 0.0f) || std::isinf(sigma_ratio))
    return fail_fmt("sigma_ratio must be positive and finite, got {}", disp(sigma_ratio));
  return {};
}

Result<FloatArray> blend_patches(std::span<const PatchMap> maps, std::span<const PatchPosition> positions,
                                 ImageSize size, const LinterConfig& config) {
  const size_t p = config.patch_size;
  if (maps.empty()) return fail("patches list cannot be empty");
  if (maps.size() != positions.size())
    return fail_fmt("patches and positions must have the same length, got {} and {}", maps.size(), positions.size());
  const auto first = maps[0].shape;
  if (first[1] != p || first[2] != p) return fail_fmt("Expected patches of {}×{}, got {}×{}", p, p, first[1], first[2]);
  for (size_t k = 1; k < maps.size(); ++k) {
    const auto s = maps[k].shape;
    if (s != first)
      return fail_fmt("Patch {} has shape ({}, {}, {}), expected ({}, {}, {})", k, s[0], s[1], s[2], first[0], p, p);
  }
  // Must precede the weights, which divide by sigma.
  OSTREL_TRY(check_sigma_ratio(config));
  const std::vector<float> w2 = blend_weights_2d(config);

  const size_t channels = first[0];
  const size_t rows = size.first, columns = size.second;
  FloatArray acc = FloatArray::zeros({channels, rows, columns});
  FloatArray wsum = FloatArray::zeros({rows, columns});
  // For each image row, the patches that cover it. They are pushed with k rising, and this fixes
  // the order in which the floating-point sums are taken.
  std::vector<std::vector<size_t>> row_patches(rows);
  for (size_t k = 0; k < positions.size(); ++k) {
    const size_t y = positions[k].first;
    for (size_t r = y; r < std::min<size_t>(y + p, rows); ++r) row_patches[r].push_back(k);
  }
  const size_t threads = pool_threads();
  // Rows per band, rounded up, aiming at eight bands per thread so that uneven bands even out.
  // With 1000 rows and 4 threads, 1031 / 32 gives bands of 32 rows; there are 32 of them, the last
  // with 8 rows.
  const size_t band = std::max<size_t>(1, (rows + 8 * threads - 1) / (8 * threads));
  const size_t bands = rows == 0 ? 0 : (rows + band - 1) / band;
  const size_t plane = rows * columns;
  // A band writes only its own rows of acc and wsum, so the shared arrays need no lock.
  parallel_each(bands, [&](size_t b) {
    const size_t r_end = std::min(rows, (b + 1) * band);
    for (size_t r = b * band; r < r_end; ++r) {
      float* sum_row = wsum.data.data() + r * columns;
      for (const size_t k : row_patches[r]) {
        const auto [y, x] = positions[k];
        const size_t i = r - y;
        // Clips the patch at the right edge: x = 1000 with a patch of 256 and 1100 columns leaves
        // 100 pixels. The bottom edge was already clipped when row_patches was filled.
        const size_t n = std::min<size_t>(x + p, columns) - std::min<size_t>(x, columns);
        const float* weights = w2.data() + i * p;
        for (size_t ch = 0; ch < channels; ++ch) {
          const float* src = maps[k].data + (ch * p + i) * p;
          float* dst = acc.data.data() + ch * plane + r * columns + x;
          for (size_t j = 0; j < n; ++j) dst[j] += src[j] * weights[j];
        }
        for (size_t j = 0; j < n; ++j) sum_row[x + j] += weights[j];
      }
      // Runs after all patches of this row are added, since it needs the final weight sums.
      for (size_t col = 0; col < columns; ++col) {
        const float f = blend_normaliser(sum_row[col]);
        for (size_t ch = 0; ch < channels; ++ch) acc.data[ch * plane + r * columns + col] *= f;
      }
    }
  });
  return acc;
}

FloatArray upsample_nearest_2x2(const FloatArray& map, ImageSize size) {
  const size_t h = map.dim(0), w = map.dim(1);
  const size_t rows = size.first, columns = size.second;
  FloatArray out = FloatArray::uninitialised({rows, columns});
  if (h == 0 || w == 0) return FloatArray::zeros({rows, columns});
  parallel_each(rows, [&](size_t r) {
    // The clamp serves odd sizes: with 5 rows from a map of 2, row 4 would ask for source row 2
    // and gets row 1.
    const float* src = map.data.data() + std::min(r / 2, h - 1) * w;
    float* dst = out.data.data() + r * columns;
    for (size_t c = 0; c < columns; ++c) dst[c] = src[std::min(c / 2, w - 1)];
  });
  return out;
}

Result<std::vector<FloatArray>> blend_prepared(const PreparedPatches& prepared, const FloatArray& outputs,
                                               const LinterConfig& config) {
  const size_t p = config.patch_size;
  std::vector<FloatArray> maps(prepared.image_ranges.size());
  OSTREL_TRY(parallel_steps(maps.size(), [&](size_t i) -> Result<void> {
    const auto [a, b] = prepared.image_ranges[i];
    std::vector<PatchMap> views;
    views.reserve(b - a);
    // The views point into outputs without copying, so outputs must stay unchanged until the blend
    // is done.
    for (size_t k = a; k < b; ++k) views.push_back({outputs.data.data() + k * p * p, {1, p, p}});
    FloatArray acc = OSTREL_TRY(
        blend_patches(views, std::span(prepared.positions).subspan(a, b - a), prepared.image_sizes[i], config));
    // Channel 0 of a one-channel blend is the whole array.
    acc.shape = {acc.dim(1), acc.dim(2)};
    // Positions refer to the reduced image, so the blend is done at image_sizes and only then
    // enlarged to input_sizes.
    maps[i] = prepared.half_res ? upsample_nearest_2x2(acc, prepared.input_sizes[i]) : std::move(acc);
    return {};
  }));
  return maps;
}

}  // namespace ostrel::worker
