// The defect mask of a heat-map window found on the cells as the file holds
// them (column after column) and kept as runs: the same regions, means and
// size classes as threshold_heatmap_mask, without turning the window into
// rows and without a plane of the window's size. A heat map is mostly
// clean film, so the work beyond one pass over the cells grows with the
// defects alone.
#pragma once

#include "defects/heatmap_mask.h"
#include "defects/heatmap_reader.h"
#include "defects/mask_geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

// read_heatmap_columns into `out`, whose buffer is kept for the next read:
// a frame's window is megabytes, faulted in anew on every fresh read.
// False where read_heatmap_columns gives none (`out` is then unspecified).
bool read_heatmap_columns_into(const HeatmapReader& reader, uint64_t x0, uint64_t x1, HeatmapColumns& out);

// `cells` holds `columns` columns of `rows` cells each. The runs (column
// by column, each top to bottom) of every cell that threshold_heatmap_mask
// paints 255 over the same cells turned into rows (width `columns`, height
// `rows`); none exactly when that gives none.
std::optional<std::vector<ColumnRun>> heatmap_mask_runs(std::span<const uint8_t> cells, size_t columns, size_t rows,
                                                        const HeatmapMaskParams& params);

}  // namespace ostrel::defects
