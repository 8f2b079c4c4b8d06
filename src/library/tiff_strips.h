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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

// The rows in each strip of a 16-bit file `width` pixels wide with
// `channels` samples a pixel: 8 KiB of them, at least one, at most `height`.
uint32_t tiff_rows_per_strip(uint32_t width, uint32_t height, uint32_t channels);

// Whether tiff_in_strips takes the image: 16-bit, one or three channels,
// rows of at most 2^31 bytes.
bool tiff_strips_take(const cv::Mat& image);

// A 16-bit file's strips compressed as its rows come: each add's rows on
// every core, bands of about a megabyte of samples `bands_at_once` at a
// time (0: two a core), so that the strips waiting to be handed on stay
// few. Every add but the last holds a whole number of strips.
class TiffStripCompressor {
 public:
  TiffStripCompressor(uint32_t width, uint32_t height, uint16_t channels, uint32_t bands_at_once = 0);
  uint32_t rows_per_strip() const { return rows_per_strip_; }
  uint32_t strips() const;
  // The next rows (CV_16UC3 blue-green-red or CV_16UC1), each of their
  // strips' bytes handed to `take` in order (false: it could not keep
  // them). Errors: rows of another width or cut within a strip, libtiff's
  // refusal of a strip, `take`'s.
  Result<void> add(const cv::Mat& rows, const std::function<bool(std::span<const uchar>)>& take);

 private:
  uint32_t width_, height_;
  uint16_t channels_;
  uint32_t rows_per_strip_;
  uint32_t wave_;
  uint32_t band_rows_ = 1;
  uint32_t added_ = 0;
};

// The file of a CV_16UC3 image (blue-green-red, stored red-green-blue) or a
// CV_16UC1 one, `dots_per_inch` (at least 1) stated in its directory.
// Bands of about a megabyte of samples are compressed `bands_at_once` at a
// time (0: two a core), so that the strips waiting to be joined stay few.
// Errors: libtiff's refusal of a strip or of the directory.
Result<std::vector<uchar>> tiff_in_strips(const cv::Mat& image, uint16_t dots_per_inch, uint32_t bands_at_once = 0);

// The file of the same fields whose strips hold two bytes each: handed to
// the EXIF writer, it lays out the head of the real file (everything but
// the strips), which the strips' own sizes then complete (set_tiff_strips).
Result<std::vector<uchar>> tiff_skeleton(uint32_t width, uint32_t height, uint16_t channels, uint16_t dots_per_inch);

// An array of a file's directory: where it lies, of 2 or 4 bytes a value
// (little-endian).
struct TiffArray {
  uint64_t at = 0;
  uint32_t width = 0;
  uint64_t get(std::string_view bytes, uint64_t i) const;
  // False for a value too large for the array.
  bool set(std::string& bytes, uint64_t i, uint64_t value) const;
};

// The head of a stamped file: all before its first strip, and where in it
// the strips' offsets and sizes lie.
struct TiffHead {
  std::string bytes;
  TiffArray offsets;
  TiffArray counts;
  uint32_t strips = 0;
};

// The head of the stamped skeleton of `strips` strips. The EXIF writer puts
// the strips one after the other after everything else, each at an even
// offset: an error when the skeleton's file is laid out otherwise.
Result<TiffHead> tiff_head_of_skeleton(std::string_view stamped, uint32_t strips);

// A strip of `size` bytes with the padding byte that keeps the next at an
// even offset.
uint64_t tiff_padded(uint64_t size);

// The head with the real strips' sizes and offsets (each strip after the
// one before, padded, the first right after the head). Errors: a count that
// is not the head's, a file past 4 GiB.
Result<void> set_tiff_strips(TiffHead& head, std::span<const uint64_t> counts);

}  // namespace ostrel::library
