// One tile of a roll's scan file read for the window, at any level: as a
// display image or as the 16-bit samples the file holds. The tile viewer,
// the focus view and the library's roll previews read through it.
#pragma once

#include "base/result.h"
#include "gui/platform/textures.h"
#include "gui/platform/window.h"
#include "pipeline/scan_file/scan_file.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ostrel::gui {

// One tile of the scan file: pyramid level, tile column (x / 512) and row.
struct TileKey {
  uint64_t level = 0;
  uint32_t column = 0;
  uint32_t row = 0;
  friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

struct TileKeyHash {
  size_t operator()(const TileKey& k) const {
    return std::hash<uint64_t>()((k.level << 56) ^ (uint64_t{k.column} << 24) ^ k.row);
  }
};

// Reads one tile as a display image: 16-bit values through the display
// gamma table with `gamma`, else their high byte. A tile never written is
// the uniform grey (24, 24, 24); bytes past the end of the file read as 0.
// Keys outside the layout, and a tile whose offset lies outside the file's
// data, are errors: nothing is read outside the file.
Result<RgbaImage> read_scan_tile(int fd, const pipeline::ScanLayout& layout, uint64_t level, uint32_t column,
                                 uint32_t row, bool gamma);
// The same tile's 16-bit samples as the file holds them. A tile never
// written is the uniform grey 24 × 257 (the same grey as above), bytes past
// the end of the file 0; the same errors.
Result<Rgb16Image> read_scan_tile16(int fd, const pipeline::ScanLayout& layout, uint64_t level, uint32_t column,
                                    uint32_t row);

}  // namespace ostrel::gui
