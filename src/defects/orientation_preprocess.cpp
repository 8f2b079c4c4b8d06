// The orientation model's input: the picture resampled to 416 x 416 through
// the separable triangle filter, cut and normalised. The resampling runs one
// output row at a time (its columns pass, then at once its rows pass), so the
// columns pass's floats of a row stay in the cache; the two whole passes one
// after the other are kept beside it as its readable form, and both give the
// same bytes (each output value is the same sums in the same order).
#include "defects/orientation.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace ostrel::defects {
namespace {

constexpr uint32_t side = orientation_square;
constexpr size_t crop_plane = size_t{orientation_crop} * orientation_crop;

// The taps of one pass of the triangle filter from n samples to 416: for
// output i, `count[i]` weights from source sample `first[i]` on, stored at
// `offset[i]`, already divided by their sum.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;
  std::vector<float> weights;
};

Taps triangle_taps(uint32_t n) {
  Taps t;
  const float ratio = static_cast<float>(n) / static_cast<float>(side);
  const float support = std::max(1.0f, ratio);
  for (uint32_t i = 0; i < side; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    const auto first = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0, int64_t{n} - 1);
    const auto end = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), first + 1, n);
    t.first.push_back(static_cast<uint32_t>(first));
    t.count.push_back(static_cast<uint32_t>(end - first));
    t.offset.push_back(static_cast<uint32_t>(t.weights.size()));
    float sum = 0;
    for (int64_t j = first; j < end; ++j) {
      const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - (centre - 0.5f)) / support));
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (size_t k = t.offset.back(); k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
  }
  return t;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::round(std::clamp(v, 0.0f, 255.0f))); }

// The columns pass of output row i: the weighted sum of whole source rows of
// `row` bytes, added tap by tap in source order into `out`, which the caller
// has zeroed. Written as one straight loop per tap so that it vectorises,
// in 256-bit registers where the processor has AVX2 (multiplications and
// additions apart, as everywhere: the same bits either way).
__attribute__((target_clones("avx2", "default"))) void sum_source_rows(const Taps& down, uint32_t i,
                                                                       const uint8_t* pixels, size_t row,
                                                                       float* __restrict out) {
  for (uint32_t t = 0; t < down.count[i]; ++t) {
    const float w = down.weights[down.offset[i] + t];
    const uint8_t* __restrict in = pixels + size_t{down.first[i] + t} * row;
    for (size_t k = 0; k < row; ++k) out[k] += w * static_cast<float>(in[k]);
  }
}

// The rows pass of one output row: 416 RGB bytes from the columns pass's
// floats of that row (pixels of `stride` floats whose first three are R, G, B).
template <size_t stride>
void resample_across(const Taps& across, const float* in, uint8_t* out) {
  for (uint32_t x = 0; x < side; ++x) {
    float acc[3] = {0, 0, 0};
    for (uint32_t t = 0; t < across.count[x]; ++t) {
      const float w = across.weights[across.offset[x] + t];
      const float* px = &in[size_t{across.first[x] + t} * stride];
      acc[0] += w * px[0];
      acc[1] += w * px[1];
      acc[2] += w * px[2];
    }
    for (int c = 0; c < 3; ++c) out[size_t{x} * 3 + c] = to_byte(acc[c]);
  }
}

// A picture of the model's size, copied without its fourth byte.
template <size_t stride>
std::vector<uint8_t> copy_square(std::span<const uint8_t> pixels) {
  std::vector<uint8_t> square(size_t{side} * side * 3);
  for (size_t p = 0; p < size_t{side} * side; ++p) std::copy_n(&pixels[p * stride], 3, &square[p * 3]);
  return square;
}

// The resampling of pixels of `stride` bytes whose first three are R, G, B
// (3: RGB; 4: RGBA, whose alpha is carried through the columns pass and
// then dropped, which keeps that pass one straight run per source row).
// Each output row is its own sum, so the rows may run on the shared pool in
// any order without changing a bit.
template <size_t stride>
std::vector<uint8_t> resample_to_square(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  if (width == side && height == side) return copy_square<stride>(pixels);
  std::vector<uint8_t> square(size_t{side} * side * 3);
  const size_t row = size_t{width} * stride;
  const Taps down = triangle_taps(height);
  const Taps across = triangle_taps(width);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, side, 4), [&](const tbb::blocked_range<uint32_t>& rows) {
    std::vector<float> tall(row);
    for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
      std::fill(tall.begin(), tall.end(), 0.0f);
      sum_source_rows(down, y, pixels.data(), row, tall.data());
      resample_across<stride>(across, tall.data(), &square[size_t{y} * side * 3]);
    }
  });
  return square;
}

// The same in two whole passes: every output row's columns pass into one
// 416-row picture of floats, then the rows pass over it.
template <size_t stride>
std::vector<uint8_t> resample_to_square_in_passes(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  if (width == side && height == side) return copy_square<stride>(pixels);
  std::vector<uint8_t> square(size_t{side} * side * 3);
  const size_t row = size_t{width} * stride;
  const Taps down = triangle_taps(height);
  std::vector<float> tall(size_t{side} * row, 0.0f);
  for (uint32_t y = 0; y < side; ++y) sum_source_rows(down, y, pixels.data(), row, &tall[size_t{y} * row]);
  const Taps across = triangle_taps(width);
  for (uint32_t y = 0; y < side; ++y) {
    resample_across<stride>(across, &tall[size_t{y} * row], &square[size_t{y} * side * 3]);
  }
  return square;
}

std::vector<float> crop_and_normalise(const std::vector<uint8_t>& square) {
  std::vector<float> tensor(3 * crop_plane);
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t y = 0; y < orientation_crop; ++y) {
      const uint8_t* in =
          &square[(size_t{y + orientation_crop_offset} * orientation_square + orientation_crop_offset) * 3];
      float* out = &tensor[c * crop_plane + size_t{y} * orientation_crop];
      for (uint32_t x = 0; x < orientation_crop; ++x) {
        out[x] = (static_cast<float>(in[size_t{x} * 3 + c]) / 255.0f - orientation_mean[c]) / orientation_std[c];
      }
    }
  }
  return tensor;
}

}  // namespace

std::vector<uint8_t> resample_rgb8_to_square(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
  return resample_to_square<3>(rgb, width, height);
}

std::vector<uint8_t> resample_rgb8_to_square_in_passes(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
  return resample_to_square_in_passes<3>(rgb, width, height);
}

std::vector<float> orientation_input_tensor(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  return crop_and_normalise(resample_to_square<4>(rgba, width, height));
}

std::vector<float> orientation_input_tensor_in_passes(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  return crop_and_normalise(resample_to_square_in_passes<4>(rgba, width, height));
}

}  // namespace ostrel::defects
