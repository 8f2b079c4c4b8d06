// Where a new heal spot takes its film from: the patch beside the defect
// whose surroundings match the defect's own best. The search works on
// brightness at the pyramid level where the spot's radius is 6 to 12
// pixels, in one small window around the spot cut to the frame and the
// scan; existing spots and pixels outside the window are never used. It
// tries 48 offsets (16 directions at 2.6, 3.4 and 4.6 radii) and scores
// each by how well the ring around it follows the ring around the spot,
// and by how much busier its disc is than its ring. Interface thread: one
// positional read of the window.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/frame_records.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ostrel::gui {

// A window of brightness values (0..1) at one level, row by row, whose
// top-left pixel is (x0, y0) of the level.
struct BrightnessWindow {
  std::vector<float> values;
  int64_t width = 0;
  int64_t height = 0;
  int64_t x0 = 0;
  int64_t y0 = 0;
};

// The level and window the search for a spot at (x, y) of radius r reads,
// in level pixels: [x0, x1) × [y0, y1). The frame spans the level-0 columns
// [frame_left, frame_right); `top_level` is the scan's highest level.
struct HealSourceArea {
  uint32_t level = 0;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};
HealSourceArea heal_source_area(float x, float y, float r, float frame_left, float frame_right, float scan_height,
                                uint32_t top_level);

// The best source offset in level pixels within a window at `level`
// (scale 2^level) for the spot at level-0 (x, y) with radius r; `spots`
// (level 0, on or off) block their discs. {0, 0} when no candidate keeps
// its disc and half its ring usable.
std::array<float, 2> best_heal_source(const BrightnessWindow& window, uint32_t level, float x, float y, float r,
                                      std::span<const Spot> spots);

// Reads a window's 16-bit RGB pixels at a level: (level, x, y, width, height).
using HealWindowReader = std::function<Result<std::vector<uint16_t>>(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;
HealWindowReader scan_window_reader(const pipeline::ScanFile& scan);

struct HealSourceQuery {
  float x = 0.0f, y = 0.0f, r = 0.0f;           // the new spot, level-0 pixels
  float frame_left = 0.0f, frame_right = 0.0f;  // max(0, centre - pitch / 2), min(centre + pitch / 2, scan width)
  float scan_height = 0.0f;
  uint32_t top_level = 0;
};

// The spot's dx, dy in level-0 pixels; {0, 0} for an empty window or one
// that cannot be read.
std::array<float, 2> find_heal_source(const HealSourceQuery& query, std::span<const Spot> spots,
                                      const HealWindowReader& read);

}  // namespace ostrel::gui
