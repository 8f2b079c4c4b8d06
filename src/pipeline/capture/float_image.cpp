/*
 * Makes float images whose samples lie in one unbroken run and lends those samples out as spans,
 * checking depth and continuity before a cast and turning OpenCV exceptions from allocation and
 * blurring into error results.
 */
#include "pipeline/capture/float_image.h"

#include "pipeline/capture/recycled_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace ostrel::pipeline {

Result<cv::Mat> new_float_image(int rows, int cols, int channels) {
  cv::Mat image = OSTREL_TRY(opencv_result([&] { return recycled_image(rows, cols, CV_32FC(channels)); }));
  if (!image.isContinuous()) return fail("image is not continuous");
  return image;
}

namespace {

Result<void> check_float(const cv::Mat& image) {
  if (image.depth() != CV_32F) return fail_fmt("expected a float image, got type {}", image.type());
  if (!image.isContinuous()) return fail("image is not continuous");
  return {};
}

}  // namespace

Result<std::span<const float>> float_pixels(const cv::Mat& image) {
  OSTREL_TRY(check_float(image));
  // The span borrows the image's memory and holds no reference to it, so the pixels must outlive
  // it. A 2 × 3 image of 3 channels gives 18 floats.
  return std::span<const float>(reinterpret_cast<const float*>(image.data), image.total() * static_cast<size_t>(image.channels()));
}

Result<std::span<float>> float_pixels_mut(cv::Mat& image) {
  OSTREL_TRY(check_float(image));
  return std::span<float>(reinterpret_cast<float*>(image.data), image.total() * static_cast<size_t>(image.channels()));
}

Result<cv::Mat> plane_from_floats(std::span<const float> values, int rows, int cols) {
  // Negative sizes are refused before the casts: -2 × -3 would wrap round to 6 and match six
  // values.
  if (rows < 0 || cols < 0 || values.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols)) {
    return fail("wrong size for a plane");
  }
  cv::Mat plane = OSTREL_TRY(new_float_image(rows, cols, 1));
  std::copy(values.begin(), values.end(), reinterpret_cast<float*>(plane.data));
  return plane;
}

Result<cv::Mat> blur_float_image(const cv::Mat& image, double sigma) {
  return opencv_result([&] {
    cv::Mat out;
    cv::GaussianBlur(image, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT);
    return out;
  });
}

}  // namespace ostrel::pipeline
