// The small image helpers of the subject step: connected-component
// labelling by a two-pass union-find scan with a fixed label table, a
// cross-shaped erosion and dilation, and per-label area and perimeter.
// They work on grids of 32-bit cells (masks of 0/255 or piece labels) and
// all treat the outermost ring of cells specially: the labellings and the
// morphology leave it out of their scans, as each function says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::legacy {

// A row-major grid of `across` cells a row and `rows` rows.
struct LabelGrid {
  int64_t across = 0;
  int64_t rows = 0;
  std::vector<int32_t> cells;

  LabelGrid() = default;
  LabelGrid(int64_t across_, int64_t rows_, int32_t fill = 0)
      : across(across_), rows(rows_), cells(static_cast<size_t>(across_ * rows_), fill) {}

  int32_t& at(int64_t x, int64_t y) { return cells[static_cast<size_t>(y * across + x)]; }
  int32_t at(int64_t x, int64_t y) const { return cells[static_cast<size_t>(y * across + x)]; }
  bool interior(int64_t x, int64_t y) const { return x > 0 && y > 0 && x < across - 1 && y < rows - 1; }
  friend bool operator==(const LabelGrid&, const LabelGrid&) = default;
};

// The outcome of a labelling: ok is false when the label table ran out
// (the grid then holds a partial labelling and count is 0).
struct Labelling {
  bool ok = false;
  int32_t count = 0;
};

// The entries a labelling's parent table holds for a grid of n cells.
int64_t label_table_size(int64_t cells);

// 4-connected labelling of the nonzero cells, in place. The first row and
// column are labelled 1 and the whole outer ring counts as foreground, so
// every component that touches the border (the outside) gets label 1.
Labelling label_components_4(LabelGrid& mask);

// 8-connected labelling of the nonzero cells, in place, after the outer
// ring has been cleared to 0.
Labelling label_components_8(LabelGrid& mask);

// Ends a labelling: flattens the parent table (each label pointed at its
// parent's parent, in label order, which reaches the root because a label
// only ever points at a smaller one), renumbers the roots 1, 2, ... in
// label order, rewrites every nonzero cell and returns the number of
// components. `parent` holds labels 0..k-1.
int32_t resolve_labels(LabelGrid& labels, std::vector<int32_t>& parent, int32_t k);

// Each interior nonzero cell becomes the bitwise AND of its four edge
// neighbours as they were before the call, neighbours on the outer ring
// being read as `border`; the outer ring itself is left as it is.
void erode_cross(LabelGrid& mask, int32_t border);

// Each interior zero cell becomes the bitwise OR of its four edge
// neighbours as they were before the call; the outer ring is left alone.
void dilate_cross(LabelGrid& mask);

// Per label 0..k: the number of interior cells holding it, and the number
// of edge neighbours of those cells that hold another label.
struct AreaPerimeter {
  std::vector<int64_t> area;
  std::vector<int64_t> perimeter;
};
AreaPerimeter label_area_perimeter(const LabelGrid& labels, int32_t k);

}  // namespace ostrel::legacy
