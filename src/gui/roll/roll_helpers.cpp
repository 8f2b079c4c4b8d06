/*
 * Cuts a preview out of a scan's tile columns, reads values out of folder names and texts, and
 * carries a heal spot onto a turned frame. The functions do not call one another and keep no state
 * between calls. A preview or number that cannot be made comes back empty, while a name that does
 * not fit comes back unchanged.
 */
#include "gui/roll/roll_helpers.h"

#include "base/text.h"
#include "gui/roll/scan_tiles.h"
#include "roll_model/frame_orientation.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace ostrel::gui {
namespace {

constexpr uint64_t tile = pipeline::TILE_SIZE;

}  // namespace

std::optional<RgbImage> roll_preview_from_tiles(int fd, const pipeline::ScanLayout& layout, uint32_t level, uint64_t x0,
                                                uint64_t width) {
  if (level >= pipeline::SCAN_LEVELS) return std::nullopt;
  const pipeline::LevelLayout& ll = layout.levels[level];
  const uint64_t first = x0 / tile;
  if (width > UINT64_MAX - x0 - (tile - 1)) return std::nullopt;
  // `end` is exclusive and rounded up, so a column touched by one pixel is included. Were tiles
  // 256 wide, x0 = 300 and width = 500 would give first = 1 and end = 4, columns 1 to 3.
  const uint64_t end = std::min((x0 + width + tile - 1) / tile, ll.column_capacity);
  if (first >= end) return std::nullopt;

  std::vector<std::vector<RgbaImage>> columns;  // taken columns, each its tiles from row 0
  for (uint64_t c = first; c < end; ++c) {
    bool complete = true;
    for (uint32_t r = 0; r < ll.tile_rows && complete; ++r) complete = layout.has_tile(level, c, r);
    // Stopping at the first gap keeps the taken columns adjacent, which the pixel loop's `at /
    // tile` index relies on.
    if (!complete) break;
    std::vector<RgbaImage> tiles;
    for (uint32_t r = 0; r < ll.tile_rows; ++r) {
      auto read = read_scan_tile(fd, layout, level, static_cast<uint32_t>(c), r, false);
      if (!read.ok()) return std::nullopt;
      tiles.push_back(std::move(read).value());
    }
    columns.push_back(std::move(tiles));
  }
  const uint64_t skip = x0 % tile;
  const uint64_t available = columns.size() * tile;
  // The part of the first column left of x0 does not count. In the example above skip is 44: three
  // columns leave 724 pixels, so all 500 are given, but one column alone gives 212.
  const uint64_t w = std::min(width, available > skip ? available - skip : 0);
  if (w == 0) return std::nullopt;

  RgbImage out;
  out.width = static_cast<uint32_t>(w);
  out.height = ll.height;
  out.pixels.resize(static_cast<size_t>(w) * ll.height * 3);
  for (uint32_t y = 0; y < ll.height; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      const uint64_t at = skip + x;
      const RgbaImage& t = columns[at / tile][y / tile];
      // Rows are stepped by a full tile width of four-byte pixels, whichever tile it is; the
      // fourth byte is dropped.
      const uint8_t* p = &t.pixels[((y % tile) * tile + at % tile) * 4];
      uint8_t* q = &out.pixels[(static_cast<size_t>(y) * w + x) * 3];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  return out;
}

std::string scan_datetime_from_folder_name(std::string_view name) {
  if (name.size() < 16 || name[8] != '-' || name[15] != '-') return std::string(name);
  if (std::any_of(name.begin(), name.begin() + 15, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::string(name);
  }
  return fmt::format("{}-{}-{}T{}:{}:{}Z", name.substr(0, 4), name.substr(4, 2), name.substr(6, 2), name.substr(9, 2),
                     name.substr(11, 2), name.substr(13, 2));
}

std::optional<uint16_t> parse_leading_number(std::string_view text) {
  text = trim_blanks(text);
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so `value` is at most 65,535 before the next multiplication and
    // cannot overflow 32 bits, however long the run. "12a" gives 12, "65536" gives none.
    if (value > UINT16_MAX) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

OrientedSpot frame_rect_to_oriented_uv(const Spot& spot, uint8_t code, float centre, float length, float height,
                                       float display_w, float display_h) {
  // Spots count from the roll's start, so the frame's left edge is taken off first. `length` and
  // `height` are divisors and must not be 0.
  const float left = centre - length / 2.0f;
  const auto [x, y] = oriented_point(code, (spot.x - left) / length, spot.y / height);
  // The offset's far end is turned as a point of its own and the spot subtracted afterwards, so
  // the offset turns and mirrors with the frame.
  const auto [sx, sy] = oriented_point(code, (spot.x + spot.dx - left) / length, (spot.y + spot.dy) / height);
  OrientedSpot out;
  out.x = x * display_w;
  out.y = y * display_h;
  out.dx = sx * display_w - out.x;
  out.dy = sy * display_h - out.y;
  // After an odd quarter turn the display's width shows the frame's height. On a 3000 × 2000
  // frame, r = 50 becomes 10 both upright at 600 wide and turned at 400 wide.
  out.r = spot.r * display_w / ((code & 1) != 0 ? height : length);
  return out;
}

}  // namespace ostrel::gui
