#include "scanners/raw12_reference.h"

#include <algorithm>

namespace ostrel::scanners {
namespace {

// Step 1: the sensor's pixels in their own order, row after row. Pixel i
// lives in the three bytes 3·(i / 2) …; a pixel whose bytes are not all
// there stays 0.
std::vector<uint16_t> unpack_sensor_order(std::span<const uint8_t> packed, size_t count) {
  std::vector<uint16_t> pixels(count);
  const size_t whole = std::min(count, packed.size() / 3 * 2);
  for (size_t i = 0; i < whole; ++i) {
    const uint8_t* b = packed.data() + 3 * (i / 2);
    if (i % 2 == 0) {
      pixels[i] = static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));  // high 8 bits, low nibble of b2
    } else {
      pixels[i] = static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);  // high 8 bits, high nibble of b2
    }
  }
  return pixels;
}

}  // namespace

std::vector<uint16_t> unpack_raw12_rotated_reference(std::span<const uint8_t> packed, size_t w, size_t h) {
  const std::vector<uint16_t> sensor = unpack_sensor_order(packed, w * h);
  // Step 2: the quarter turn, sensor (row y, column x) to plane (row w − 1 − x, column y).
  std::vector<uint16_t> plane(w * h);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) plane[(w - 1 - x) * h + y] = sensor[y * w + x];
  }
  return plane;
}

}  // namespace ostrel::scanners
