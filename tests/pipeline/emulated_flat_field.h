// The flat field a calibration of the emulated Velket 135 would measure:
// its backlight falls off as (1 − 0.12u²)(1 − 0.03v²) across and along the
// gate (u, v from −1 to 1), sampled here at the centre of each 8 × 8 block
// of sensels and stored as a share of the brightest point, with the pulse
// at which the empty gate reads 0.8 of the range on average (the level a
// flat-field calibration levels to, 168 / 4096 of it black).
#pragma once

#include "pipeline/control/flat_field_tiff.h"

#include <cstdint>

namespace ostrel::testing {

// 0.7589844 × 4096 / (1.85 counts per µs × 0.9504, the mean fall-off).
inline constexpr uint32_t emulated_flat_field_pulse = 1768;

inline pipeline::FlatFieldImage emulated_flat_field_image() {
  pipeline::FlatFieldImage image;
  image.red = cv::Mat(480, 64, CV_32FC1);
  for (int r = 0; r < 480; ++r) {
    for (int c = 0; c < 64; ++c) {
      // Image rows run across the film (sensor columns), image columns along it (sensor rows).
      const float u = (8.0f * static_cast<float>(r) + 3.5f - 1919.5f) / 1919.5f;
      const float v = (8.0f * static_cast<float>(c) + 3.5f - 255.5f) / 255.5f;
      image.red.at<float>(r, c) = (1.0f - 0.12f * u * u) * (1.0f - 0.03f * v * v);
    }
  }
  image.green = image.red.clone();
  image.blue = image.red.clone();
  return image;
}

}  // namespace ostrel::testing
