// Cutting an image into the overlapping square patches the models see,
// optionally after a 2x2 maximum reduction.
#pragma once

#include "base/result.h"
#include "worker/float_array.h"
#include "worker/linter_config.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel::worker {

using PatchPosition = std::pair<uint64_t, uint64_t>;  // (y, x): top-left pixel
using ImageSize = std::pair<uint64_t, uint64_t>;      // (rows, columns)

// The patches of one tiled image, read once per model by the forward pass.
struct PreparedPatches {
  std::vector<FloatArray> patches;  // each (C, P, P), all of image 0, then image 1, ...
  std::vector<PatchPosition> positions;
  std::vector<std::pair<size_t, size_t>> image_ranges;  // [start, end) into patches
  std::vector<ImageSize> image_sizes;                   // the images tiled (reduced when half_res)
  std::vector<ImageSize> input_sizes;                   // the image handed in
  bool half_res = false;
};

// max(1, (1 - overlap) x P in f32, truncated and saturated at 0).
uint64_t patch_stride(uint64_t patch_size, float overlap_ratio);

// 0, s, 2s, ... up to L - P, then L - P itself when the last start falls
// short, so the last patch ends flush with the edge. L >= P.
std::vector<uint64_t> patch_starts(uint64_t length, uint64_t patch_size, uint64_t stride);

// (C, H, W) to (C, H/2, W/2), each cell the largest of its 2x2 block; a
// NaN gives way to the other operand. An odd last row or column is dropped.
FloatArray max_pool_2x2(const FloatArray& image);

// The one image the models run on at half resolution.
std::vector<FloatArray> half_res_images(const FloatArray& image);

struct ImagePatches {
  std::vector<FloatArray> patches;
  std::vector<PatchPosition> positions;
};

// Refuses a bad overlap or an image of rows x columns smaller than a patch
// (no padding); else gives the stride between patch starts.
Result<uint64_t> tiling_stride(const LinterConfig& config, uint64_t rows, uint64_t columns);

// Refuses what tiling_stride refuses, then copies every patch, rows of
// starts outer, columns inner.
Result<ImagePatches> extract_patches(const FloatArray& image, const LinterConfig& config);

// Tiles one (C, H, W) image, reduced first when half_res, and writes
// "[prepare_patches] extract=...ms  patches=...  half_res=..." on success.
Result<PreparedPatches> prepare_patches(const FloatArray& image, const LinterConfig& config);

}  // namespace ostrel::worker
