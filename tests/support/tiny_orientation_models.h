// The stand-in orientation models that the build generates for the tests
// (make_tiny_orientation_model.py) and embeds into the test program, and the
// scores they give, worked out here from the same weights.
#pragma once

#include <array>
#include <cstdint>
#include <span>

extern "C" const unsigned char ostrel_tiny_orientation_standard[], ostrel_tiny_orientation_standard_end[];
extern "C" const unsigned char ostrel_tiny_orientation_int64[], ostrel_tiny_orientation_int64_end[];
extern "C" const unsigned char ostrel_tiny_orientation_three[], ostrel_tiny_orientation_three_end[];

namespace ostrel::testing {

// Output [N, 4] float.
inline std::span<const uint8_t> tiny_orientation_model() {
  return {ostrel_tiny_orientation_standard, ostrel_tiny_orientation_standard_end};
}
// Output [N, 4] of 64-bit integers.
inline std::span<const uint8_t> tiny_orientation_model_int64() {
  return {ostrel_tiny_orientation_int64, ostrel_tiny_orientation_int64_end};
}
// Output [N, 3] float.
inline std::span<const uint8_t> tiny_orientation_model_three() {
  return {ostrel_tiny_orientation_three, ostrel_tiny_orientation_three_end};
}

// The generator's weights: rows the red, green and blue plane means,
// columns the classes; then the bias.
inline constexpr std::array<std::array<double, 4>, 3> tiny_weights = {
    {{1.0, 0.0, 0.0, -1.0}, {0.0, 1.0, 0.0, -1.0}, {0.0, 0.0, 1.0, -1.0}}};
inline constexpr std::array<double, 4> tiny_bias = {0.25, 0.125, 0.0625, -0.5};

// The scores of the tiny model for given plane means (of the normalised
// input), in double precision.
inline std::array<double, 4> tiny_scores(const std::array<double, 3>& means, size_t classes = 4) {
  std::array<double, 4> s{};
  for (size_t k = 0; k < classes; ++k) {
    s[k] = tiny_bias[k];
    for (size_t c = 0; c < 3; ++c) s[k] += means[c] * tiny_weights[c][k];
  }
  return s;
}

}  // namespace ostrel::testing
