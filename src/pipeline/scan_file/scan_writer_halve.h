// Halving a 512 x 512 tile of 16-bit RGB for the next pyramid level: a
// Lanczos3 kernel stretched by the reduction factor 2 (support 6 source
// pixels a side), separable, each tile by itself with its weights
// renormalised at the tile's edges, rounded to the nearest 16-bit value.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::pipeline {

inline constexpr uint32_t HALF_TILE = 256;
// Output column i reads source columns up to 2i + HALVING_REACH.
inline constexpr uint32_t HALVING_REACH = 6;

// `tile` holds at least one whole tile (512 x 512 x 3 samples, row-major);
// the result is 256 x 256 x 3 samples.
Result<std::vector<uint16_t>> halve_tile(std::span<const uint16_t> tile);

// The kernel itself, for tests: lanczos3(0) = 1, 0 at every other integer
// and for |x| >= 3.
double lanczos3(double x);

}  // namespace ostrel::pipeline
