#include "gui/roll/written_length.h"

namespace ostrel::gui {

uint32_t written_length(const pipeline::ScanLayout& layout) {
  const pipeline::LevelLayout& level0 = layout.levels[0];
  uint64_t columns = 0;
  for (uint64_t x = 0; x < level0.column_capacity; ++x) {
    for (uint64_t y = 0; y < level0.tile_rows; ++y) {
      if (layout.tile_offset(0, x, y) != 0) columns = x + 1;
    }
  }
  return static_cast<uint32_t>(columns * pipeline::TILE_SIZE);
}

}  // namespace ostrel::gui
