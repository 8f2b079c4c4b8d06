/*
 * Measures the roll's film base by walking neighbouring frames, reading each usable gap as a small
 * picture and reducing it to one median per channel. Control runs from measure_roll_base through
 * read_gap, which checks the tiles before decoding, to read_gap_cells, which works on the cell
 * grid alone. Gaps that cannot be used drop out silently as empty optionals; only an impossible
 * column count is an error.
 */
#include "legacy/roll_base.h"

#include "legacy/frame_order.h"

#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::legacy {
namespace {

// Every level-3 tile of the gap's tile columns is in the index and lies
// whole inside the file as it is now.
bool gap_tiles_written(const pipeline::ScanFile& scan, uint32_t x_end, uint32_t x_start, uint64_t file_bytes) {
  const pipeline::LevelLayout& level = scan.layout->levels[roll_base_level];
  const uint64_t first = x_end / 4096;
  // The first tile is rounded down and the end rounded up, so tiles the gap only partly covers are
  // checked too: an x_start of 4097 gives 513 level-3 columns, not 512.
  const uint64_t level_columns = (uint64_t{x_start} + 7) / 8;
  const uint64_t last =
      std::min<uint64_t>((level_columns + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE, level.column_capacity);
  for (uint64_t x = first; x < last; ++x)
    for (uint64_t y = 0; y < level.tile_rows; ++y) {
      // An offset of 0 marks a tile not yet written.
      const uint64_t offset = scan.layout->tile_offset(roll_base_level, x, y);
      if (offset == 0 || !pipeline::tile_inside_file(offset, pipeline::TILE_BYTES, scan.layout->data_start, file_bytes))
        return false;
    }
  return true;
}

// Needs x_start above x_end, since the width is an unsigned difference; the caller's gap_between
// test comes first for that reason.
std::optional<GapReading> read_gap(const pipeline::ScanFile& scan, uint32_t x_end, uint32_t x_start,
                                   uint32_t frontier_px, uint64_t file_bytes) {
  if (!gap_tiles_written(scan, x_end, x_start, file_bytes)) return std::nullopt;
  const float centre = (static_cast<float>(x_end) + static_cast<float>(x_start)) / 2.0f;
  auto image = pipeline::read_frame_columns_rgb16(scan, frontier_px, roll_base_level, centre,
                                                  static_cast<float>(x_start - x_end));
  if (!image.ok() || image->width <= 1 || image->height <= 1) return std::nullopt;
  return read_gap_cells(autolevels_cell_grid(image->pixels, image->width, image->height));
}

}  // namespace

// The 5 % tolerance takes over from the 2 levels above a base of 40: a base of 200 allows 10
// levels, one of 30 still allows 2. The negated comparison makes a NaN count as disagreement.
bool gap_reads_as_base(const Triple& gap, const Triple& base) {
  for (int c = 0; c < 3; ++c)
    if (!(std::fabs(gap[c] - base[c]) <= std::max(2.0f, 0.05f * base[c]))) return false;
  return true;
}

std::optional<GapReading> read_gap_cells(const CellGrid& grid) {
  if (grid.cells.empty()) return std::nullopt;
  GapReading gap;
  std::vector<float> channel(grid.cells.size());
  for (int c = 0; c < 3; ++c) {
    size_t clipped = 0;
    // The buffer is refilled in full for each channel, so nothing carries over from the one
    // before.
    for (size_t i = 0; i < grid.cells.size(); ++i) {
      channel[i] = grid.cells[i][c];
      if (channel[i] >= cell_clip_level) ++clipped;
    }
    gap.median[c] = autolevels_percentile(channel, 50.0f);
    gap.clip[c] = static_cast<float>(clipped) / static_cast<float>(grid.cells.size());
  }
  // Clear or overexposed film says nothing about the base.
  if (std::all_of(gap.median.begin(), gap.median.end(), [](float m) { return m >= cell_clip_level; }))
    return std::nullopt;
  return gap;
}

Result<std::optional<RollBase>> measure_roll_base(const pipeline::ScanFile& scan, std::span<const FrameSpan> frames,
                                                  uint32_t frontier_px, uint32_t widest_gap) {
  const uint64_t capacity = uint64_t{pipeline::LEVEL0_COLUMN_CAPACITY} * pipeline::TILE_SIZE;
  if (frontier_px > capacity)
    return fail_fmt("The roll says {} columns were scanned, more than a scan file holds ({} columns).", frontier_px,
                    capacity);
  // The file's length now: a roll being scanned grows while it is measured.
  struct stat st {};
  // If the length cannot be read now, the one stored with the scan stands in.
  const uint64_t file_bytes = ::fstat(scan.fd->get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : scan.file_bytes;

  const std::vector<FrameSpan> sorted = frames_by_position(frames);
  std::array<std::vector<float>, 3> medians;
  std::vector<Triple> readings;
  Triple clip_sum{};
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    const uint32_t x_end = sorted[i].x_end;
    const uint32_t x_start = sorted[i + 1].x_start;
    // The order of the tests matters: the subtraction would wrap round for overlapping frames.
    if (!gap_between(x_end, x_start) || x_start - x_end > widest_gap) continue;
    const auto gap = read_gap(scan, x_end, x_start, frontier_px, file_bytes);
    if (!gap) continue;
    for (int c = 0; c < 3; ++c) {
      medians[c].push_back(gap->median[c]);
      clip_sum[c] += gap->clip[c];
    }
    readings.push_back(gap->median);
  }
  // Having no usable gap is a successful, empty result, not an error.
  if (medians[0].empty()) return std::optional<RollBase>{};
  RollBase base;
  base.gaps = medians[0].size();
  for (int c = 0; c < 3; ++c) {
    // A median keeps one odd gap from moving the base: readings of 120, 200 and 202 give 200, and
    // the 120 then fails to agree.
    base.base[c] = autolevels_percentile(medians[c], 50.0f);
    base.clip[c] = clip_sum[c] / static_cast<float>(base.gaps);
  }
  base.agreeing = static_cast<uint64_t>(std::count_if(
      readings.begin(), readings.end(), [&](const Triple& m) { return gap_reads_as_base(m, base.base); }));
  return std::optional<RollBase>{base};
}

}  // namespace ostrel::legacy
