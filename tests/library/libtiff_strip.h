// libtiff's own bytes of one 16-bit LZW strip with the horizontal
// predictor: a file of that one strip written into memory, its strip read
// back. The reference the strip encoder is held to, in the tests and the
// benchmark.
#pragma once

#include <tiffio.h>
#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::library::libtiff_strip {

struct Memory {
  std::vector<uchar> bytes;
  uint64_t at = 0;
};

inline tsize_t no_read(thandle_t, tdata_t, tsize_t) { return 0; }
inline tsize_t write(thandle_t handle, tdata_t data, tsize_t size) {
  auto* memory = static_cast<Memory*>(handle);
  const auto count = static_cast<uint64_t>(size);
  if (memory->at + count > memory->bytes.size()) memory->bytes.resize(memory->at + count);
  std::memcpy(memory->bytes.data() + memory->at, data, count);
  memory->at += count;
  return size;
}
inline toff_t seek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Memory*>(handle);
  memory->at = (whence == SEEK_CUR ? memory->at : whence == SEEK_END ? memory->bytes.size() : 0) + offset;
  return memory->at;
}
inline int no_close(thandle_t) { return 0; }
inline toff_t size(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
inline int no_map(thandle_t, tdata_t*, toff_t*) { return 0; }
inline void no_unmap(thandle_t, tdata_t, toff_t) {}

// The strips of `rows` (CV_16UC1 or CV_16UC3 in the file's sample order),
// `rows_per_strip` rows each (0: one strip of them all), as libtiff
// compresses them, one after the other; none when libtiff refuses.
inline std::optional<std::vector<uchar>> encode(const cv::Mat& rows, int rows_per_strip = 0) {
  const cv::Mat samples = rows.clone();  // continuous, and libtiff's predictor may work in place
  Memory memory;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
      TIFFClientOpen("strip", "w", &memory, no_read, write, seek, no_close, size, no_map, no_unmap), TIFFClose);
  if (!tiff) return std::nullopt;
  TIFF* t = tiff.get();
  const auto channels = static_cast<uint16_t>(samples.channels());
  const int strip_rows = rows_per_strip > 0 ? rows_per_strip : samples.rows;
  if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(samples.cols)) ||
      !TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(samples.rows)) ||
      !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) || !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) ||
      !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) ||
      !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels) ||
      !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(strip_rows)) ||
      !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
      !TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL))
    return std::nullopt;
  std::vector<std::pair<uint64_t, uint64_t>> strips;  // offset, size in the file
  for (int y = 0, strip = 0; y < samples.rows; y += strip_rows, ++strip) {
    const int count = std::min(strip_rows, samples.rows - y);
    if (TIFFWriteEncodedStrip(t, static_cast<uint32_t>(strip), const_cast<uchar*>(samples.ptr(y)),
                              static_cast<tmsize_t>(samples.step[0] * static_cast<size_t>(count))) < 0)
      return std::nullopt;
    strips.emplace_back(TIFFGetStrileOffset(t, static_cast<uint32_t>(strip)),
                        TIFFGetStrileByteCount(t, static_cast<uint32_t>(strip)));
  }
  tiff.reset();
  std::vector<uchar> bytes;
  for (const auto& [offset, size] : strips) {
    if (offset + size > memory.bytes.size()) return std::nullopt;
    bytes.insert(bytes.end(), memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 memory.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  return bytes;
}

}  // namespace ostrel::library::libtiff_strip
