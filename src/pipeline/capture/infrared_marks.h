// The infrared channel of a capture and its marks. A positive infrared
// value is a reading; zero or a negative value marks a pixel that was not
// read (a negative mark keeps the magnitude of the reading it disqualified,
// and −1.1754944e-38 stands for a reading of zero). Also the packing of
// colour and infrared into one four-channel image and back.
#pragma once

#include "base/result.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace ostrel::pipeline {

// The smallest positive normal float, 1.1754944e-38.
inline constexpr float smallest_reading = std::numeric_limits<float>::min();

// A corrected colour value: nothing below 0 (not a number gives 0).
inline float clamp_colour_value(float v) { return v > 0.0f ? v : 0.0f; }

// A corrected infrared reading. Zero and below are kept for unread pixels,
// so a real reading of no light (the dark core of an opaque speck) becomes
// the smallest positive value instead of 0. A sensel whose infrared gain
// is 0 (no gain to be trusted there) and a value that is not a number stay
// 0: unread.
inline float clamp_infrared_reading(float v, float gain) {
  if (!(gain > 0.0f) || std::isnan(v)) return 0.0f;
  return v > smallest_reading ? v : smallest_reading;
}

// The unread mask from the kept infrared gain G: 255 where the empty gate
// let through more than 1.12 × the usual infrared light of its rows (a
// sensel the flat field cannot vouch for), grown by a 25 × 25 square, then
// turned with the captures when `rotate` is on. Fails with "the infrared
// gain map must be CV_32FC1, got type {}" or OpenCV's message.
Result<cv::Mat> infrared_unread_mask(const cv::Mat& gain, bool rotate, double degrees);

// CV_32FC3 colour and a CV_32FC1 infrared frame of its size → CV_32FC4.
// Both inputs are released.
Result<cv::Mat> attach(cv::Mat image, cv::Mat frame);

// The colour part (CV_32FC3) and the infrared part (CV_32FC1) of a
// CV_32FC4 image; the marks pass unchanged.
struct Detached {
  cv::Mat colour;
  cv::Mat infrared;
};
Result<Detached> detach(const cv::Mat& image);

// Marks the infrared value of every pixel under the mask as not read.
// Channels 0 to 2 are not touched.
Result<void> mark_unread(cv::Mat& image, const cv::Mat& mask);

}  // namespace ostrel::pipeline
