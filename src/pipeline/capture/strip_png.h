// Float images written as 16-bit PNG files, for debug dumps of captures.
#pragma once

#include "base/result.h"

#include <opencv2/core.hpp>

#include <filesystem>

namespace ostrel::pipeline {

// Each sample × 65535, rounded and saturated to 0 … 65535, the channel count
// kept; the format follows the file name's extension. OpenCV takes the
// first channel as blue, so red and blue trade places in the file. Stored
// through the durable writer. Fails with OpenCV's message, or "could not
// write {path}" when OpenCV declines.
Result<void> write_strip_png16(const cv::Mat& image, const std::filesystem::path& path);

}  // namespace ostrel::pipeline
