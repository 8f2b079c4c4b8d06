// How far the film moved between two consecutive captures: the grey detail
// image of a capture, and the phase correlation of the columns two captures
// share. Nothing here keeps state between calls.
#pragma once

#include "base/result.h"
#include "pipeline/capture/float_image.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>

namespace ostrel::pipeline {

// A positive shift: the second image's content lies that many columns further
// right, or rows lower, than the first image's.
struct OverlapShift {
  int32_t dx = 0;
  int32_t dy = 0;
  double score = 0;  // the phase-correlation response
};

// The vertical search window: a measured shift is clamped to ± this many rows.
inline constexpr int32_t MAX_VERTICAL_SHIFT = 20;

struct OverlapMeasurement {
  int32_t overlap = 0;         // read through the main window, in pixels
  int32_t vertical_shift = 0;  // -MAX_VERTICAL_SHIFT ..= MAX_VERTICAL_SHIFT
  double score = 0;            // response of the main window's correlation
  int32_t window = 0;
  int32_t check_window = 0;
  std::optional<int32_t> check_overlap;  // present when the check window ran
};

// One, three or four float channels -> one-channel detail image of the same
// size (three: BGR2GRAY, four: BGRA2GRAY without the fourth), background removed.
Result<cv::Mat> grey_detail_image(const cv::Mat& image);

// A one-channel image minus its large-scale background, estimated at quarter
// size for images of at least 64 x 64.
Result<cv::Mat> remove_background(const cv::Mat& grey);

// Columns x .. x + width - 1 of every row, as a continuous copy.
cv::Mat copy_columns(const cv::Mat& image, int x, int width);

// Phase correlation of the last n columns of the seam with the first n of the strip.
Result<OverlapShift> match_strip_overlap(const cv::Mat& seam, const cv::Mat& strip, int n);

// Phase correlation of two whole images; none when their sizes differ.
Result<std::optional<OverlapShift>> phase_shift_whole(const cv::Mat& a, const cv::Mat& b);

// The overlap of two consecutive captures' grey detail images, starting from
// an expected overlap; a second window checks the reading on a scoped thread.
Result<OverlapMeasurement> measure_strip_overlap(const cv::Mat& seam, const cv::Mat& strip, int32_t expected);

}  // namespace ostrel::pipeline
