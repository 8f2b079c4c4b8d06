// Input: packed RAW12 bytes, h rows of w pixels. Output: u16 values 0..4095,
// a plane h wide and w high. The turn runs in bands of 32 sensor rows: a
// band is unpacked into a small row-major buffer, then each sensor column
// of it is written as 32 consecutive values of one output row.

#include "scanners/raw12.h"

#include <algorithm>

namespace ostrel::scanners {
namespace {

constexpr size_t band_rows = 32;

// Pixel i of the frame; 0 when its bytes are not all there.
uint16_t pixel_at(std::span<const uint8_t> packed, size_t i, size_t available) {
  if (i >= available) return 0;
  const uint8_t* b = packed.data() + 3 * (i / 2);
  if (i % 2 == 0) return static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));
  return static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);
}

// Unpacks frame pixels [first, first + count) into dst.
void unpack_run(std::span<const uint8_t> packed, size_t first, size_t count, uint16_t* dst, size_t available) {
  size_t i = first;
  const size_t end = first + count;
  if (i % 2 == 1 && i < end) *dst++ = pixel_at(packed, i++, available);
  // Whole pairs while all their bytes are there.
  const size_t pairs_end = std::min(end, available) & ~size_t{1};
  const uint8_t* b = packed.data() + 3 * (i / 2);
  for (; i < pairs_end; i += 2, b += 3) {
    dst[0] = static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));  // first pixel: high 8 bits, low nibble of b2
    dst[1] = static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);      // second pixel: high 8 bits, high nibble of b2
    dst += 2;
  }
  for (; i < end; ++i) *dst++ = pixel_at(packed, i, available);
}

}  // namespace

std::vector<uint16_t> unpack_raw12_rotated(std::span<const uint8_t> packed, size_t w, size_t h) {
  std::vector<uint16_t> plane(w * h);
  if (w == 0 || h == 0) return plane;
  const size_t available = std::min(w * h, packed.size() / 3 * 2);
  std::vector<uint16_t> band(band_rows * w);
  for (size_t y0 = 0; y0 < h; y0 += band_rows) {
    const size_t rows = std::min(band_rows, h - y0);
    unpack_run(packed, y0 * w, rows * w, band.data(), available);
    for (size_t x = 0; x < w; ++x) {
      uint16_t* dst = plane.data() + (w - 1 - x) * h + y0;  // sensor column x is output row w − 1 − x
      const uint16_t* src = band.data() + x;
      for (size_t r = 0; r < rows; ++r) dst[r] = src[r * w];
    }
  }
  return plane;
}

}  // namespace ostrel::scanners
