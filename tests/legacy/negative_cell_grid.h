// A frame of a colour negative as its cell grid holds it: cells from a dense
// orange shadow to a thin highlight on 24 x 16 cells, every channel raised
// by `shift`. The automatic levels solve it.
#pragma once

#include "legacy/autolevels.h"

namespace ostrel::testing {

inline legacy::CellGrid negative_cell_grid(float shift = 0.0f) {
  legacy::CellGrid grid;
  grid.columns = 24;
  grid.rows = 16;
  for (uint32_t y = 0; y < grid.rows; ++y) {
    for (uint32_t x = 0; x < grid.columns; ++x) {
      const float t = static_cast<float>(x + y * grid.columns) / static_cast<float>(grid.columns * grid.rows);
      grid.cells.push_back({40.0f + 150.0f * t + shift, 30.0f + 120.0f * t + shift, 22.0f + 95.0f * t + shift});
    }
  }
  return grid;
}

}  // namespace ostrel::testing
