/*
 * Measures a roll by its tile index, its record and the end of its film.
 */
#include "gui/roll/written_length.h"

#include "base/log.h"
#include "pipeline/roll/film_end.h"

#include <algorithm>

namespace ostrel::gui {

uint32_t written_length(const pipeline::ScanLayout& layout) {
  const pipeline::LevelLayout& level0 = layout.levels[0];
  uint64_t columns = 0;
  // The furthest written column counts, whatever gaps lie before it: if that is column 4, the
  // length is 5 * 512 = 2560.
  for (uint64_t x = 0; x < level0.column_capacity; ++x) {
    for (uint64_t y = 0; y < level0.tile_rows; ++y) {
      if (layout.tile_offset(0, x, y) != 0) columns = x + 1;
    }
  }
  return static_cast<uint32_t>(columns * pipeline::TILE_SIZE);
}

uint32_t recorded_roll_width(const ScanMeta& scan, const pipeline::ScanLayout& layout) {
  // A trimmed roll keeps its recorded width even where written tiles reach further.
  if (scan.trimmed) return scan.frontier_px;
  return std::max(scan.frontier_px, written_length(layout));
}

uint32_t roll_film_end(const pipeline::ScanFile& scan, uint32_t width) {
  if (!scan.fd || !scan.layout) return width;
  auto end = pipeline::scanned_film_end(scan.fd->get(), *scan.layout, width);
  if (!end.ok()) {
    OSTREL_WARN("ostrel", "where the roll's film ends could not be read, so its whole width is shown: {}",
                end.error().message);
    return width;
  }
  // A film end beyond the width asked about is held to that width.
  return std::min(*end, width);
}

}  // namespace ostrel::gui
