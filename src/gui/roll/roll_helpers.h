// Small helpers the roll list, the frame views and the scan screens share:
// a roll's preview made straight from its scan file's tiles, the scan time
// read from a roll folder's name, the leading number of a text, and where
// a heal spot lies on a turned and mirrored frame.
#pragma once

#include "pipeline/scan_file/scan_file.h"
#include "records/frame_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// 8 bits per channel, R G B, rows top to bottom.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 3
};

// A stretch of the roll at one level, `width` pixels from column `x0` (both
// in that level's pixels), from whole tile columns only: the columns are
// taken from x0's while every tile of them is written, read without gamma.
// None when no column is complete, the width comes to 0 or a read fails.
std::optional<RgbImage> roll_preview_from_tiles(int fd, const pipeline::ScanLayout& layout, uint32_t level, uint64_t x0,
                                                uint64_t width);

// "YYYYMMDD-HHMMSS-suffix" → "YYYY-MM-DDTHH:MM:SSZ": a name of 16 bytes or
// more with "-" at bytes 8 and 15 and plain ASCII in bytes 0 to 14 is cut
// that way (the bytes are not checked to be digits); any other name is
// returned as it is, so that no character of an imported name is split.
std::string scan_datetime_from_folder_name(std::string_view name);

// The run of ASCII digits that starts the text once white space is trimmed
// from both ends; none when there is no digit first or the value passes
// 65,535. Signs are not accepted.
std::optional<uint16_t> parse_leading_number(std::string_view text);

// A heal spot placed on its frame's display.
struct OrientedSpot {
  float x = 0.0f;
  float y = 0.0f;
  float r = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
};

// The spot (roll coordinates in level-0 pixels) on the frame centred at
// `centre`, `length` long and `height` high, shown `display_w` × `display_h`
// after the orientation code: quarter turns clockwise in bits 0–1, a
// left-right mirror in bit 2, a top-bottom mirror in bit 3.
OrientedSpot frame_rect_to_oriented_uv(const Spot& spot, uint8_t code, float centre, float length, float height,
                                       float display_w, float display_h);

}  // namespace ostrel::gui
