/*
 * Turns chosen frames into column ranges on tile bounds, one per frame, so neighbouring ranges may
 * overlap.
 */
#include "gui/dust/column_windows.h"

#include "pipeline/scan_file/scan_file.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

constexpr uint64_t tile = pipeline::TILE_SIZE;
constexpr double u32_max = static_cast<double>(std::numeric_limits<uint32_t>::max());

// A column at or after 0 as a whole number, saturated at the largest
// 32-bit value; NaN counts as 0.
uint64_t saturated(double x) {
  // Negated because each of these comparisons is false for NaN, so NaN ends here too, before a
  // cast that would be undefined for it.
  if (!(x > 0.0)) return 0;
  return x >= u32_max ? std::numeric_limits<uint32_t>::max() : static_cast<uint64_t>(x);
}

}  // namespace

pipeline::ColumnSpan frame_tile_columns(double centre, double half, uint64_t clip) {
  // Centre 1000 and half 300 cover 700 to 1300, hence 512 to 1536 in tiles of 512; a clip of 1400
  // lowers the end to 1400. The 64-bit sums keep the rounding up from wrapping near the 32-bit
  // limit.
  const uint64_t first = saturated(centre - half) / tile * tile;
  const uint64_t end = (saturated(std::ceil(centre + half)) + tile - 1) / tile * tile;
  return {static_cast<uint32_t>(std::min(first, clip)), static_cast<uint32_t>(std::min(end, clip))};
}

std::vector<pipeline::ColumnSpan> selected_frame_column_windows(const std::vector<pipeline::FrameSpan>& frames,
                                                                const std::set<uint32_t>& chosen, float frame_width,
                                                                uint32_t clip_width) {
  std::vector<pipeline::ColumnSpan> windows;
  const double half = static_cast<double>(frame_width) / 2.0;
  for (const pipeline::FrameSpan& f : frames) {
    if (f.number == 0 || !chosen.contains(f.number)) continue;
    windows.push_back(frame_tile_columns(f.center_x, half, clip_width));
  }
  return windows;
}

}  // namespace ostrel::gui
