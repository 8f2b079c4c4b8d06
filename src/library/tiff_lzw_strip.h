// One strip of a 16-bit TIFF file compressed as the image encoder's TIFF
// writer (libtiff) compresses it: the horizontal predictor on each row's
// samples, then LZW as TIFF defines it (codes of 9 to 12 bits packed high
// bit first, a clear code first and whenever the table fills or the
// compression ratio falls at a check, the end code last), with libtiff's
// choices, so that the bytes are libtiff's byte for byte. It runs about
// twice as fast on grainy rows and 1.3 to 3.6 times on smooth ones: each
// string is found by one look into a table indexed by its last byte and its
// prefix's code, with no search and no hashing, and the codes are packed
// four bytes at a time without a branch.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace ostrel::library {

// Reused from strip to strip (its table, 2 MiB, and its buffers are
// allocated once), by one thread at a time.
class TiffLzwStripEncoder {
 public:
  TiffLzwStripEncoder();
  ~TiffLzwStripEncoder();
  TiffLzwStripEncoder(const TiffLzwStripEncoder&) = delete;
  TiffLzwStripEncoder& operator=(const TiffLzwStripEncoder&) = delete;

  // Appends to `out` the strip of `rows` (CV_16UC1 or CV_16UC3, samples in
  // the file's order, each row one after the other in the strip), as the
  // file holds it. Rows need not be continuous.
  void append_strip(const cv::Mat& rows, std::vector<uchar>& out);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
  std::vector<uint16_t> differences_;
  std::vector<uint8_t> packed_;
};

}  // namespace ostrel::library
