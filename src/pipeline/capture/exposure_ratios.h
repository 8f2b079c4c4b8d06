// The HDR exposure ratios: how many times more light a capture's long
// exposure collects than its base exposure, per colour and kind of film.
// The capture conversion scales the long planes down by them.
#pragma once

#include <array>

namespace ostrel::pipeline {

// Eight factors, in the order colour red, green, blue, negative red, green,
// blue, bw, bw8.
struct Ratios {
  std::array<float, 3> colour{};    // slide film
  std::array<float, 3> negative{};  // colour negative film
  float bw = 0;                     // black and white, bw-hdr captures
  float bw8 = 0;                    // black and white, bw and bw-hdr8 captures
  friend bool operator==(const Ratios&, const Ratios&) = default;
};

// The built-in factors: one mantissa, scaled by 4, 1, 8 and 2.
inline constexpr float nominal_ratio_unit = 13.989751f;

inline constexpr Ratios nominal_ratios() {
  constexpr float c = nominal_ratio_unit * 4.0f;
  constexpr float n = nominal_ratio_unit;
  return Ratios{{c, c, c}, {n, n, n}, nominal_ratio_unit * 8.0f, nominal_ratio_unit * 2.0f};
}

}  // namespace ostrel::pipeline
