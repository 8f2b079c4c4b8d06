// Debug dumps of the corrected captures: with OSTREL_DUMP_STRIPS naming a
// folder, every corrected capture is written there as a 16-bit PNG file
// "strip_{:04}.png", numbered across all scans of the process; OSTREL_DUMP_MAX
// caps how many are written.
#pragma once

#include "base/result.h"
#include "pipeline/capture/strip_png.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::pipeline {

// OSTREL_DUMP_MAX read as an unsigned decimal number (an optional leading
// "+", then digits, no overflow); none for anything else.
std::optional<uint64_t> parse_dump_limit(std::string_view text);

// Writes a capture image to the dump folder when OSTREL_DUMP_STRIPS is set
// (read at every call). Failures are logged as warnings and change nothing.
void dump_strip(const cv::Mat& image);

}  // namespace ostrel::pipeline
