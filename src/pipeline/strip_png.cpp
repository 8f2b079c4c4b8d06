#include "pipeline/strip_png.h"

#include "base/log.h"
#include "pipeline/float_image.h"

#include <opencv2/imgcodecs.hpp>

namespace ostrel::pipeline {

Result<void> write_strip_png16(const cv::Mat& image, const std::filesystem::path& path) {
  const bool written = OSTREL_TRY(opencv_result([&] {
    cv::Mat samples;
    image.convertTo(samples, CV_16U, 65535.0);
    return cv::imwrite(path.string(), samples);
  }));
  // A write OpenCV only declares unsuccessful would otherwise leave no file
  // and no word of why.
  if (!written) return fail_fmt("could not write {}", log::escape_outside_text(path.string()));
  return {};
}

}  // namespace ostrel::pipeline
