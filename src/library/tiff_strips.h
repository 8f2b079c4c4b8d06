// A 16-bit TIFF file encoded strip by strip on every core. The file holds
// one LZW strip for every few rows (as many as fit in 8 KiB, at least one)
// with the horizontal predictor, and the encoder starts each strip afresh,
// so strips are compressed apart, side by side, and joined in order: the
// bytes are those of the image encoder's own TIFF file (encode_image
// ".tiff" with the resolution given), which one core makes alone.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace ostrel::library {

// The rows in each strip of a 16-bit file `width` pixels wide with
// `channels` samples a pixel: 8 KiB of them, at least one, at most `height`.
uint32_t tiff_rows_per_strip(uint32_t width, uint32_t height, uint32_t channels);

// Whether tiff_in_strips takes the image: 16-bit, one or three channels,
// rows of at most 2^31 bytes.
bool tiff_strips_take(const cv::Mat& image);

// The file of a CV_16UC3 image (blue-green-red, stored red-green-blue) or a
// CV_16UC1 one, `dots_per_inch` (at least 1) stated in its directory.
// Bands of about a megabyte of samples are compressed `bands_at_once` at a
// time (0: two a core), so that the strips waiting to be joined stay few.
// Errors: libtiff's refusal of a strip or of the directory.
Result<std::vector<uchar>> tiff_in_strips(const cv::Mat& image, uint16_t dots_per_inch, uint32_t bands_at_once = 0);

}  // namespace ostrel::library
