#include "pipeline/capture/capture_rotation.h"

#include "pipeline/capture/float_image.h"
#include "pipeline/capture/recycled_image.h"

#include <opencv2/imgproc.hpp>

namespace ostrel::pipeline {

Result<cv::Mat> rotate_image(const cv::Mat& image, double degrees) {
  return opencv_result([&] {
    const cv::Point2f centre(static_cast<float>(image.cols) * 0.5f, static_cast<float>(image.rows) * 0.5f);
    const cv::Mat turn = cv::getRotationMatrix2D(centre, -degrees, 1.0);
    // From the scan's pool: every capture of a scan is turned into an image
    // of the same size, so the block goes round rather than being fresh
    // memory each time.
    cv::Mat out = recycled_image(image.rows, image.cols, image.type());
    cv::warpAffine(image, out, turn, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT, cv::Scalar(0));
    return out;
  });
}

}  // namespace ostrel::pipeline
