// The roll canvas: a queue of fixed 512-column tiles onto which captures are
// pasted with a cross-fade across their overlap. Finished tiles leave the
// front of the queue as strips without being copied.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <deque>

namespace ostrel::pipeline {

inline constexpr float UNREAD_MARK = -1.1754944e-38f;  // the smallest normal float, negated

struct RollCanvas {
  std::deque<cv::Mat> tiles;  // rows x 512 each; the front holds canvas columns 0 .. 511
  uint64_t width = 0;         // columns that hold content, from column 0 of the front tile
  uint64_t rows = 0;
  uint64_t channels = 0;
  int type = 0;
  int64_t placed_shift = 0;   // rows the last pasted capture was moved down on the canvas
};

// Refuses a strip whose type or height differs from the canvas's.
Result<void> check_paste_kind(const RollCanvas& canvas, const cv::Mat& strip);

// Pastes a strip whose first `overlap` columns show the canvas's last ones,
// moved down by `shift` rows (rows the shift uncovers are mirrored from the
// strip). Up to 400 columns of the overlap are cross-faded; in a four-channel
// strip the fourth (infrared) channel keeps its unread marks.
Result<void> paste_strip(RollCanvas& canvas, const cv::Mat& strip, int64_t overlap, int64_t shift);

// The infrared blend of a canvas value c and a strip value s at weight w of the canvas.
float blend_infrared(float c, float s, float w);

}  // namespace ostrel::pipeline
