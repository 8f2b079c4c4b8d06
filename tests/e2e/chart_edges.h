// How square an exported picture of the emulated roll keeps the film: the
// lean of the chart's patch edges, and what lies in a frame's first and
// last columns.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace ostrel::e2e {

// The lean of the chart's patches in degrees: of their left and right
// edges against the picture's rows (lines across the film) and of their
// top and bottom edges against its columns (lines along the film). Each
// edge is found row by row (or column by column) where the picture crosses
// half-way between the card's black and the patch; the edges keep their
// own places and share one slope, fitted over all of them.
struct ChartLean {
  double across = 0.0, along = 0.0;
  int edges_across = 0, edges_along = 0;  // the edges with contrast enough to be measured
};

// `picture` as measure_chart takes it (8-bit BGR, its first column the
// frame's first, its rows the roll's). None when it cannot hold the chart.
std::optional<ChartLean> measure_chart_lean(const cv::Mat& picture);

}  // namespace ostrel::e2e
