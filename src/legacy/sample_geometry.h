// Where a frame's analysis samples lie on the prescan: the margins cut off
// each side, the steps between samples and the size of the staggered grid.
// The roll analysis makes it; the brightness decision's face pass reads the
// subject map through it.
#pragma once

#include <cstdint>

namespace ostrel::legacy {

struct SampleGeometry {
  int64_t my = 0;       // rows left out above and below (prescan rows)
  int64_t mx = 0;       // columns left out on each side (prescan columns)
  int64_t step_y = 0;   // rows between two samples of a grid column
  int64_t step_x = 0;   // columns between two grid columns
  int64_t rows = 0;     // grid rows
  int64_t columns = 0;  // grid columns
  int64_t n = 0;        // rows × columns
  bool operator==(const SampleGeometry&) const = default;
};

}  // namespace ostrel::legacy
