// Strip stitching: places each converted capture on the roll at its measured
// overlap with the previous one and hands every 512-column tile that can no
// longer change to the rest of the pipeline as a finished strip.
#pragma once

#include "base/error.h"
#include "pipeline/capture/stitcher_overlap.h"
#include "pipeline/capture/stitcher_paste.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::pipeline {

inline constexpr size_t OVERLAP_HISTORY = 8;

struct StitchItem {
  std::shared_ptr<const cv::Mat> grey;  // the capture's grey detail image
  cv::Mat strip;                        // the capture itself (float, 1, 3 or 4 channels)
};

struct StitcherState {
  std::vector<StitchItem> pending;
  std::shared_ptr<const cv::Mat> previous_grey;
  std::optional<RollCanvas> canvas;
  std::vector<int32_t> overlap_history;  // accepted overlaps, oldest first
  uint32_t default_overlap = 312;        // the scanner model's expected overlap
  uint64_t strip_counter = 0;
  std::string log_prefix;
};

// The strips finished by a call, in roll order, and the captures it could
// not place. A capture that fails is left out on its own: the strips before
// it are delivered, the canvas is kept, and the next capture is measured
// against the last one placed, as after a lost capture. Every error has
// been logged once already, with the capture's number.
struct StitchOutput {
  std::vector<cv::Mat> strips;
  std::vector<Error> errors;
};

// The expected overlap: the median of the history (the upper middle value
// for an even count), or the default overlap when it is empty.
int32_t expected_overlap(const StitcherState& state);

// Places the whole pending batch in order.
StitchOutput stitch_strips(StitcherState& state);

// End of the scan: stitches what is pending, emits every complete tile, then
// the last partial one with the columns past the roll's end set to 0.
StitchOutput flush_stitcher(StitcherState& state);

}  // namespace ostrel::pipeline
