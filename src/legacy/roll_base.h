// The roll's film base, measured in the unexposed gaps between its frames:
// per gap the medians of a cell grid of the gap's columns at pyramid level
// 3, then the median over the gaps. For a negative the base is every
// channel's white point.
#pragma once

#include "base/result.h"
#include "legacy/autolevels.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace ostrel::legacy {

using pipeline::FrameSpan;

struct RollBase {
  uint64_t gaps = 0;      // gaps used
  Triple base{};          // R, G, B on the 0..255 scale
  Triple clip{};          // mean share of cells at or above 253.5, per channel
  uint64_t agreeing = 0;  // gaps that read as the base (gap_reads_as_base)
};

// Whether a gap's medians are those of the base: every channel within 5 %
// of it (2 levels at least). The film's base is the same all along the
// roll; a stretch of a picture taken for a gap reads otherwise.
bool gap_reads_as_base(const Triple& gap, const Triple& base);

// What one gap's cell grid says: per channel the median of its cells and
// the share of cells at or above 253.5; none for clear or overexposed
// film (every median at or above 253.5) and for an empty grid.
struct GapReading {
  Triple median{};
  Triple clip{};
};
std::optional<GapReading> read_gap_cells(const CellGrid& grid);

// Gaps narrower than this many columns are not measured.
inline constexpr uint32_t min_gap_columns = 33;  // gap_min_spacing + 1 (legacy/frame_order.h)
inline constexpr uint32_t roll_base_level = 3;

// Frames are taken in the order of their first column (equal starts keep
// their order); a gap lies between neighbours more than 32 columns apart.
// A gap is measured only when every level-3 tile it touches is written
// and whole in the file; otherwise, or when it reads as clear film
// (every median at or above 253.5), it is skipped. None without a usable
// gap. frontier_px: the columns written; beyond what a scan file can hold
// it is refused. A gap wider than `widest_gap` columns is passed over too:
// on a roll still being scanned a wide one may hold a frame its detection
// has not placed yet. `agreeing` counts the gaps used that read as the
// base found.
Result<std::optional<RollBase>> measure_roll_base(const pipeline::ScanFile& scan, std::span<const FrameSpan> frames,
                                                  uint32_t frontier_px,
                                                  uint32_t widest_gap = std::numeric_limits<uint32_t>::max());

}  // namespace ostrel::legacy
