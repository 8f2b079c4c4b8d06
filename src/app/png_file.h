// A picture the command-line modes write: encoded as PNG in memory and
// stored through the durable writer, so an output folder never holds a
// half-written file.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>

namespace ostrel {

// 8- or 16-bit, one or three channels (BGR, as OpenCV stores it).
Result<void> write_png_file(const std::filesystem::path& path, const cv::Mat& image);

}  // namespace ostrel
