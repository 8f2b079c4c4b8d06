// A model's probability as the byte a heat map keeps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrel::worker {

// round(clamp(p, 0, 1) x 255) in single precision, halves away from zero;
// NaN gives 0.
inline uint8_t probability_byte(float p) {
  if (std::isnan(p)) return 0;
  const float c = std::min(1.0f, std::max(0.0f, p));
  return static_cast<uint8_t>(std::lround(c * 255.0f));
}

// The same byte without a call into the maths library: for v = p x 255 in
// (0, 255], v less its whole part is exact, so comparing it with one half
// rounds as lround does.
inline uint8_t probability_byte_fast(float p) {
  if (!(p > 0.0f)) return 0;  // NaN, negative or zero
  const float v = std::min(1.0f, p) * 255.0f;
  const int whole = static_cast<int>(v);
  return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace ostrel::worker
