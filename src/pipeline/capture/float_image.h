// Float images as the capture pipeline passes them around: making them,
// reading their samples as one run of floats, the Gaussian blur used
// throughout, and turning an OpenCV exception into an error message.
#pragma once

#include "base/result.h"

#include <opencv2/core.hpp>

#include <span>
#include <type_traits>
#include <utility>

namespace ostrel::pipeline {

// Runs `fn`; an OpenCV exception becomes an error carrying OpenCV's message.
template <class F>
auto opencv_result(F&& fn) -> Result<std::invoke_result_t<F&>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const cv::Exception& e) {
    return fail(std::string(e.what()));
  }
}

// A new image of type CV_32FC(channels), contents undefined, recycled from
// released images of its size when it is large. Fails with OpenCV's message
// or "image is not continuous".
Result<cv::Mat> new_float_image(int rows, int cols, int channels);

// The samples of a float image (any channel count) as one run, row after
// row. Fails with "expected a float image, got type {}" or "image is not
// continuous".
Result<std::span<const float>> float_pixels(const cv::Mat& image);
Result<std::span<float>> float_pixels_mut(cv::Mat& image);

// A CV_32FC1 image of rows × cols holding its own copy of `values`, row
// after row. Fails with "wrong size for a plane" when the count differs.
Result<cv::Mat> plane_from_floats(std::span<const float> values, int rows, int cols);

// Gaussian blur with `sigma` across and down, the kernel size worked out
// from sigma, borders reflected. Fails with OpenCV's message.
Result<cv::Mat> blur_float_image(const cv::Mat& image, double sigma);

}  // namespace ostrel::pipeline
