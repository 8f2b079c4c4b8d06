// One frame on the roll, in level-0 columns of the scan file, and the
// nominal length of a frame along the roll.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrel::pipeline {

struct FrameSpan {
  float center_x = 0.0f;  // the frame's centre
  uint32_t x_start = 0;   // first column of the frame window
  uint32_t x_end = 0;     // end column (one past the last)
  uint32_t number = 0;    // 0 while the frame is not numbered
  bool fixed = false;     // the window was restored from the roll's record or moved by hand
  friend bool operator==(const FrameSpan&, const FrameSpan&) = default;
};

// The length of a frame of aspect ratio_w : ratio_h (0, 0: unset, taken as
// 3 : 2) along a roll `height` rows high, in level-0 columns, rounded half
// away from zero. At least 2048, and at most 16384 columns per 3840 rows
// (2048 on rolls too short for that), so that a mistyped ratio cannot make
// a frame window longer than any film frame.
inline float nominal_frame_length(uint32_t ratio_w, uint32_t ratio_h, uint32_t height) {
  const float upper = static_cast<float>(std::max<uint64_t>(2048, uint64_t{height} * 16384 / 3840));
  const float wanted = ratio_w != 0 && ratio_h != 0
                           ? static_cast<float>(ratio_w) * static_cast<float>(height) / static_cast<float>(ratio_h)
                           : static_cast<float>(height) * 1.5f;
  return std::min(upper, std::max(2048.0f, std::round(wanted)));
}

}  // namespace ostrel::pipeline
