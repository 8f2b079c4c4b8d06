// The flat-field image file: a little-endian baseline TIFF of one or two
// pages. Page 1 (W × H, RGB, 16 bits) holds the red, green and blue LEDs'
// light on the empty gate, one sample per 8 × 8 sensels, 32768 = the LED's
// brightest point (stored values 1 … 65535). Page 2, present when the
// infrared part was measured (8W × 8H, grey, 8 bits), holds the infrared
// LED's light sensel by sensel, 200 = the brightest of its smooth field.
#pragma once

#include "base/result.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

// The decoded file; every plane CV_32FC1.
struct FlatFieldImage {
  cv::Mat red, green, blue;         // H × W, 1.0 = the LED's brightest
  std::optional<cv::Mat> infrared;  // 8H × 8W, 1.0 = the brightest of the smooth field
};

// A flat-field file is refused above this size before anything is decoded.
inline constexpr uint64_t flat_field_file_max_bytes = 64ull << 20;
// The largest first page accepted (W × H): eight times a Velket 135's
// 64 × 480, which keeps the full-resolution gains derived from it (64 ×
// as many values, several planes) within a few hundred MiB.
inline constexpr uint64_t flat_field_max_page_pixels = 1ull << 18;

// The file as the measurement writes it: strips of about a million
// uncompressed bytes, each a zlib stream at level 9, written before their
// page's directory. Values are rounded (halves away from zero) and clamped
// to 1 … 65535 (colour) and 0 … 255 (infrared). Fails when the planes are
// not float planes of matching sizes.
Result<std::string> encode_flat_field_tiff(const FlatFieldImage& image);

// Decodes a flat-field file of any layout a TIFF decoder reads. Errors are
// whole sentences, or the decoder's own message.
Result<FlatFieldImage> read_flat_field_tiff(std::string_view bytes);

}  // namespace ostrel::pipeline
