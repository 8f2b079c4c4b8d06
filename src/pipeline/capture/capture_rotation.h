// The sensor's rotation taken out of a capture image.
#pragma once

#include "base/result.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace ostrel::pipeline {

// Rotations smaller than this (in degrees, either way) are not applied:
// at 3,840 rows they move an edge by less than a pixel and a half.
inline constexpr double min_applied_rotation = 0.02;

inline bool rotation_applies(double degrees) { return std::abs(degrees) >= min_applied_rotation; }

// The image turned by minus `degrees` about its centre, same size, bilinear,
// borders reflected. Fails with OpenCV's message.
Result<cv::Mat> rotate_image(const cv::Mat& image, double degrees);

}  // namespace ostrel::pipeline
