// Blending the models' patch maps back into one map of the image, each
// patch weighted by a smooth window so that seams disappear.
#pragma once

#include "base/result.h"
#include "worker/float_array.h"
#include "worker/linter_config.h"
#include "worker/patch_tiling.h"

#include <array>
#include <cmath>
#include <span>
#include <vector>

namespace ostrel::worker {

// One patch's map, (C, P, P), contiguous: a row of the forward pass's
// output buffer, or a map of its own.
struct PatchMap {
  const float* data = nullptr;
  std::array<size_t, 3> shape{};
};

// The 1-D weights w[0 .. P-1] of the configured window.
std::vector<float> blend_window_weights(const LinterConfig& config);
// The 2-D weights w2[i x P + j] = w[i] x w[j].
std::vector<float> blend_weights_2d(const LinterConfig& config);

// Refuses a sigma_ratio that is not positive and finite, whatever the window.
Result<void> check_sigma_ratio(const LinterConfig& config);

// The factor a pixel's weighted sum is multiplied by: 1 / wsum, or 1e8
// where the weights are (nearly) nothing or NaN.
inline float blend_normaliser(float wsum) { return (wsum <= 1e-8f || std::isnan(wsum)) ? 1e8f : 1.0f / wsum; }

// The weighted average of the maps over an image of `rows` x `columns`,
// (C, rows, columns). Every pixel's sums are taken in ascending patch
// order, so the result does not depend on the number of threads.
Result<FloatArray> blend_patches(std::span<const PatchMap> maps, std::span<const PatchPosition> positions,
                                 ImageSize size, const LinterConfig& config);

// One (H, W) map per image, at the size handed to prepare_patches; the
// outputs are (N, P, P), row k the map of patch k.
Result<std::vector<FloatArray>> blend_prepared(const PreparedPatches& prepared, const FloatArray& outputs,
                                               const LinterConfig& config);

// Each cell of an (h, w) map over a 2x2 block of (rows, columns); an odd
// last row or column repeats the one before it.
FloatArray upsample_nearest_2x2(const FloatArray& map, ImageSize size);

}  // namespace ostrel::worker
