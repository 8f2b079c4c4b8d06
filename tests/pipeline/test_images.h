// Small images and readings that several pipeline tests build the same way.
#pragma once

#include "pipeline/control/autobase_scoring.h"

#include <opencv2/core.hpp>

#include <functional>

namespace ostrel::pipeline::testing {

// A one-channel float plane whose pixel (y, x) is value(y, x).
inline cv::Mat plane(int rows, int cols, const std::function<float(int, int)>& value) {
  cv::Mat p(rows, cols, CV_32FC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) p.at<float>(y, x) = value(y, x);
  return p;
}

// The largest difference between two images of one size, over all channels.
inline double max_difference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// A column reading of equal channels.
inline ColumnReading grey(float level, float variation = 0.0f) { return {level, level, level, variation}; }

}  // namespace ostrel::pipeline::testing
