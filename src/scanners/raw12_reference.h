// The definition of the RAW12 unpack and quarter turn, one step at a time:
// the readable form the fast `unpack_raw12_rotated` must equal byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::scanners {

// Same contract as `unpack_raw12_rotated` (scanners/raw12.h): unpacks the
// sensor rows into a row-major frame, then turns it a quarter.
std::vector<uint16_t> unpack_raw12_rotated_reference(std::span<const uint8_t> packed, size_t w, size_t h);

}  // namespace ostrel::scanners
