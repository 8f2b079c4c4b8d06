// Flat-field gains: from the decoded flat-field file to per-sensel
// multipliers at full sensor resolution that even out the backlight's
// fall-off and the sensor's own unevenness, and their application.
#pragma once

#include "base/result.h"
#include "pipeline/control/flat_field_tiff.h"
#include "scanners/scanner_uuid.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>

namespace ostrel::pipeline {

inline constexpr const char* uniformity_log_target = "ostrel::pipeline::uniformity";

// Gains at full sensor resolution (8H rows × 8W columns).
struct FlatFieldGains {
  std::optional<cv::Mat> infrared_gain;  // CV_32FC1; 0 where no gain is to be trusted
  cv::Mat colour_gain;                   // CV_32FC3: red, green, blue
  cv::Mat blue_gain;                     // CV_32FC1: the blue gain alone, for one-channel images
};

// The smooth field of light under a plane (any numeric type, divided by
// `divisor`): sensels darker than 95 % of their neighbourhood (dust,
// specks, shadows) are filled from their neighbours before a final blur
// of sigma 16. CV_32FC1, or OpenCV's message.
Result<cv::Mat> smooth_light_field(const cv::Mat& plane, double divisor);

// Colour gains: brightest / light, capped at 20. Infrared gain: brightest
// of the smooth field / light, 0 where the light is under 20 % of that
// brightest or the gain would exceed 8.
Result<FlatFieldGains> derive_flat_gains(const FlatFieldImage& image);

// Reads a flat-field file (a regular file of at most 64 MiB) and derives
// its gains. Errors: "reading {path}" or "the flat field {path}" over the
// cause. Logs the INFO line "uniformity: flat field loaded ({path})".
Result<FlatFieldGains> load_flat_field_file(const std::filesystem::path& path);

// The gains of the scanner's flat field as the library's copy holds it:
// none when the library has no flat-field image for this scanner (the scan
// then runs without one), else load_flat_field_file of that image.
Result<std::optional<FlatFieldGains>> load_flat_field(const scanners::ScannerUuid& uuid);

// image × gain, element by element, in the image's type; they must agree
// in size and channels, else OpenCV's message. The image is consumed.
Result<cv::Mat> apply_flat_field(cv::Mat image, const cv::Mat& gain);

}  // namespace ostrel::pipeline
