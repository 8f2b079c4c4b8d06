// One frame on the roll, in level-0 columns of the scan file.
#pragma once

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

}  // namespace ostrel::pipeline
