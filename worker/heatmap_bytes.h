// A model's probability as the byte a heat map keeps.
#pragma once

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

}  // namespace ostrel::worker
