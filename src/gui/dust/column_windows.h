// The roll columns a frame covers for defect detection: whole 512-column
// tiles around its window, and the merged windows of the frames chosen for
// a detection run.
#pragma once

#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_trim.h"

#include <cstdint>
#include <set>
#include <vector>

namespace ostrel::gui {

// The tiles under a frame centred at `centre` with `half` its half width:
// from max(centre − half, 0) truncated (saturating at the largest 32-bit
// value) and rounded down to a tile, to ceil(max(centre + half, 0))
// (saturating likewise) rounded up to a tile, both lowered to `clip`.
pipeline::ColumnSpan frame_tile_columns(double centre, double half, uint64_t clip);

// One window per numbered frame of `frames` that is among `chosen`, in list
// order, each over the frame's whole tiles (`frame_width` wide) clipped to
// `clip_width`. Not merged.
std::vector<pipeline::ColumnSpan> selected_frame_column_windows(const std::vector<pipeline::FrameSpan>& frames,
                                                                const std::set<uint32_t>& chosen, float frame_width,
                                                                uint32_t clip_width);

}  // namespace ostrel::gui
