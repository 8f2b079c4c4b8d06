// RAW12 frames as the scanner sends them, unpacked and turned upright.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::scanners {

// Unpacks a frame of h sensor rows of w pixels, packed two pixels in three
// bytes b0 b1 b2 (first = b0·16 + (b2 & 0xF), second = b1·16 + (b2 >> 4)),
// and turns it a quarter: sensor pixel (row y, column x) becomes the plane's
// pixel at row w − 1 − x, column y. The plane is h wide and w high, row by
// row; pixels whose bytes run short stay 0, bytes past the frame are not read.
std::vector<uint16_t> unpack_raw12_rotated(std::span<const uint8_t> packed, size_t w, size_t h);

// The same for a frame whose bytes arrived in parts (the stream's packets),
// read where they lie: as if the parts were joined in order.
std::vector<uint16_t> unpack_raw12_rotated_parts(std::span<const std::span<const uint8_t>> parts, size_t w, size_t h);

}  // namespace ostrel::scanners
