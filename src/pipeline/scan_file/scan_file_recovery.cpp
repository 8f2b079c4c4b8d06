#include "pipeline/scan_file/scan_file_recovery.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::pipeline {

namespace {

constexpr const char* recovery_log = "ostrel::writer";
constexpr uint64_t ENTRIES_PER_PASS = uint64_t{1} << 16;

RecoveredScan recovered_columns(bool recovered, uint64_t columns, uint32_t height) {
  return RecoveredScan{recovered, static_cast<uint32_t>(columns), static_cast<uint32_t>(columns * TILE_SIZE), height};
}

Result<std::array<uint64_t, SCAN_LEVELS>> finalised_widths(int fd) {
  std::array<uint64_t, SCAN_LEVELS> widths{};
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) widths[j] = OSTREL_TRY(pread_u64(fd, image_width_pos(j)));
  return widths;
}

// Whether every level is as wide as the writer makes it from level 0's width.
bool levels_follow_from_base(const ScanGeometry& g, const std::array<uint64_t, SCAN_LEVELS>& widths) {
  uint64_t columns = widths[0] / TILE_SIZE;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    if (widths[j] != columns * TILE_SIZE || columns > g.levels[j].column_capacity) return false;
    columns = (columns + 1) / 2;
  }
  return true;
}

// Zeroes the index entries past each finalised level's tiles. Readers of a
// final file never look there, so a kill in the middle harms nothing.
Result<uint64_t> zero_stale_entries(const ScanFileIo& io, const ScanGeometry& g) {
  const auto widths = OSTREL_TRY(finalised_widths(io.fd));
  uint64_t zeroed = 0;
  std::vector<unsigned char> chunk;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = g.levels[j];
    const uint64_t count = std::min(widths[j] / TILE_SIZE, l.column_capacity) * l.tile_rows;
    for (uint64_t e = count; e < l.slot_count(); e += ENTRIES_PER_PASS) {
      const uint64_t n = std::min(ENTRIES_PER_PASS, l.slot_count() - e);
      chunk.assign(8 * n, 0);
      const uint64_t pos = l.tile_offsets_pos + 8 * e;
      if (OSTREL_TRY(pread_full(io.fd, chunk.data(), chunk.size(), pos)) != chunk.size())
        return fail("the scan file ends inside its tile index");
      if (std::all_of(chunk.begin(), chunk.end(), [](unsigned char b) { return b == 0; })) continue;
      for (uint64_t i = 0; i < n; ++i) zeroed += get_u64_le(chunk.data() + 8 * i) != 0;
      std::fill(chunk.begin(), chunk.end(), 0);
      OSTREL_TRY(io.write(ScanWrite::stale_entries, chunk.data(), chunk.size(), pos));
    }
  }
  if (zeroed > 0) OSTREL_TRY(io.sync());
  return zeroed;
}

// The kept base tiles, column-major (column x, row y at x * rows + y), and
// how many whole columns they make from the left.
struct KeptBase {
  std::vector<uint64_t> offsets;
  uint64_t columns = 0;
};

KeptBase whole_columns(const LevelLayout& l0, const std::vector<uint64_t>& column_major, uint64_t data_start,
                       uint64_t file_bytes) {
  KeptBase kept;
  for (; kept.columns < l0.column_capacity; ++kept.columns) {
    bool whole = true;
    for (uint64_t y = 0; y < l0.tile_rows && whole; ++y)
      whole = tile_inside_file(column_major[l0.slot_of(kept.columns, y)], TILE_BYTES, data_start, file_bytes);
    if (!whole) break;
  }
  kept.offsets.assign(column_major.begin(),
                      column_major.begin() + static_cast<std::ptrdiff_t>(kept.columns * l0.tile_rows));
  return kept;
}

// Writes the reduced levels again from the kept base tiles and finalises.
// In writing order every tile goes where a scan of just these strips puts
// it; false, with nothing written over a kept tile, when a base tile is not
// where that order puts it. Otherwise the reduced levels follow the last
// kept base tile.
Result<bool> rebuild_from_base(UniqueFd& fd, const std::filesystem::path& path, uint32_t height, const KeptBase& kept,
                               bool in_order, const ScanWriteFault& fault, const RecoveryWatch& watch) {
  ScanWriterState s;
  s.file = std::move(fd);
  s.path = path;
  s.expected_height = height;
  s.layout = scan_file_layout(height);
  s.fault = fault;
  const LevelLayout& l0 = s.layout->levels[0];
  s.kept_base_tiles = kept.offsets;
  std::sort(s.kept_base_tiles.begin(), s.kept_base_tiles.end());
  s.append_pos = s.layout->data_start;
  if (!in_order)
    for (uint64_t offset : kept.offsets) s.append_pos = std::max(s.append_pos, offset + TILE_BYTES);
  const auto give_back = [&] { fd = std::move(s.file); };

  const auto total = static_cast<uint32_t>(kept.columns);
  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (uint32_t x = 0; x < kept.columns; ++x) {
    if (watch) watch(RecoveryStep::strips, x, total);
    for (uint32_t y = 0; y < l0.tile_rows; ++y) {
      const uint64_t offset = kept.offsets[l0.slot_of(x, y)];
      if (in_order) {
        if (offset != s.append_pos) {
          give_back();
          return false;
        }
        s.append_pos += TILE_BYTES;
      }
      s.layout->slots[0][l0.slot_of(x, y)].offset.store(offset);
      s.extents[0] = LevelExtent{true, x};
      ++s.base_tiles;
      if (OSTREL_TRY(pread_full(s.file.get(), tile.data(), TILE_BYTES, offset)) != TILE_BYTES)
        return fail_fmt("{} changed while it was being recovered.", path.string());
      if (auto r = propagate_pyramid_tile(s, 0, x, y, tile); !r.ok()) {
        if (s.refused_kept_tile) {
          give_back();
          return false;
        }
        return fail(std::move(r).error());
      }
    }
    s.strip_counter = x + 1;
    s.frontier = TILE_SIZE * (x + 1);
  }
  if (watch) watch(RecoveryStep::strips, total, total);
  OSTREL_TRY(finish_scan_file(s));
  give_back();
  return true;
}

// Level 0's entries in column-major order, from an array that holds either
// the writer's column-major entries or the final row-major ones (a level's
// array is copied in one write). The writer appends a column's tiles in
// turn, so its own entries rise along the slots; the final ones of a level
// more than one tile wide and high do not, and are read back by rows.
std::vector<uint64_t> level0_entries_either_order(const LevelLayout& l0, const std::vector<uint64_t>& in_place) {
  uint64_t written = 0;
  while (written < in_place.size() && in_place[written] != 0) ++written;
  const auto rising = [&] {
    for (uint64_t i = 1; i < written; ++i)
      if (in_place[i] <= in_place[i - 1]) return false;
    return true;
  };
  if (l0.tile_rows == 0 || written % l0.tile_rows != 0 || rising()) return in_place;
  const uint64_t w = written / l0.tile_rows;
  std::vector<uint64_t> column_major(in_place.size(), 0);
  for (uint64_t y = 0; y < l0.tile_rows; ++y)
    for (uint64_t x = 0; x < w; ++x) column_major[l0.slot_of(x, y)] = in_place[y * w + x];
  return column_major;
}

}  // namespace

Result<RecoveredScan> recover_unfinalised_scan(const std::filesystem::path& path, const ScanWriteFault& fault,
                                               const RecoveryWatch& watch) {
  const std::string shown = path.string();
  // Written in place: a link is not followed to a file elsewhere. A file
  // with another name is only read: what it needs written is refused, since
  // it would change the file under its other name too.
  auto opened = open_regular_for_writing(path, O_RDWR);
  const bool another_name = !opened.ok() && opened.error() == FILE_HAS_ANOTHER_NAME;
  if (another_name) opened = open_own_regular_file(path);
  if (!opened.ok()) return fail(scan_write_open_error(path, opened.error()));
  UniqueFd fd = std::move(opened.value().fd);
  const uint64_t file_bytes = opened.value().size;
  const auto may_write = [&]() -> Result<void> {
    if (another_name) return fail(scan_write_open_error(path, FILE_HAS_ANOTHER_NAME));
    return {};
  };

  const uint32_t height = OSTREL_TRY(check_scan_file(fd.get(), file_bytes, path));
  const ScanGeometry geometry = *scan_file_geometry(height);
  const LevelLayout& l0 = geometry.levels[0];
  const ScanFileIo io{fd.get(), &fault};

  std::vector<uint64_t> column_major(l0.slot_count(), 0);
  const auto read_level0_array = [&]() -> Result<void> {
    std::vector<unsigned char> entries(l0.slot_count() * 8);
    if (OSTREL_TRY(pread_full(fd.get(), entries.data(), entries.size(), l0.tile_offsets_pos)) != entries.size())
      return fail_fmt("{} ends inside its tile index; it is not a whole scan file.", shown);
    for (uint64_t i = 0; i < column_major.size(); ++i) column_major[i] = get_u64_le(entries.data() + 8 * i);
    return {};
  };

  const auto widths = OSTREL_TRY(finalised_widths(fd.get()));
  // The finalising mark first, as every reader (scan_finalise.h).
  const bool marked = OSTREL_TRY(finalising_mark_set(fd.get()));
  const bool journal_damaged = marked && !OSTREL_TRY(read_finalise_journal(fd.get(), file_bytes, geometry)) &&
                               OSTREL_TRY(damaged_journal_left(fd.get(), file_bytes, geometry));
  bool damaged_levels = false;  // a finished file's reduced levels are made again
  if (journal_damaged) {
    OSTREL_TRY(may_write());
    OSTREL_WARN(recovery_log,
                "ostrel writer: the finishing journal of {} is damaged; it is not used, and the file is rebuilt from "
                "its tiles",
                log::escape_outside_text(shown));
    OSTREL_TRY(read_level0_array());
    column_major = level0_entries_either_order(l0, column_major);
  } else if (marked) {
    OSTREL_TRY(may_write());
    OSTREL_TRY(complete_interrupted_finalisation(io, file_bytes, geometry));
    OSTREL_TRY(zero_stale_entries(io, geometry));
    const uint64_t columns =
        std::min(OSTREL_TRY(pread_u64(fd.get(), l0.image_width_pos)) / TILE_SIZE, l0.column_capacity);
    OSTREL_INFO(recovery_log, "ostrel writer: finished the finalisation of {} that was cut short; {} strips kept",
                log::escape_outside_text(shown), columns);
    if (watch) watch(RecoveryStep::strips, static_cast<uint32_t>(columns), static_cast<uint32_t>(columns));
    return recovered_columns(true, columns, height);
  } else if (widths[0] != 0) {
    if (levels_follow_from_base(geometry, widths)) {
      // Stale entries are never read: a file with another name keeps them.
      if (another_name) return recovered_columns(false, widths[0] / TILE_SIZE, height);
      if (const uint64_t zeroed = OSTREL_TRY(zero_stale_entries(io, geometry)); zeroed > 0)
        OSTREL_INFO(recovery_log, "ostrel writer: zeroed {} stale tile index entries of {}", zeroed,
                    log::escape_outside_text(shown));
      return recovered_columns(false, widths[0] / TILE_SIZE, height);
    }
    OSTREL_TRY(may_write());
    // Level 0 is final in row-major order; its entries are taken from there.
    const uint64_t w = std::min(widths[0] / TILE_SIZE, l0.column_capacity);
    std::vector<unsigned char> entries(w * l0.tile_rows * 8);
    if (OSTREL_TRY(pread_full(fd.get(), entries.data(), entries.size(), l0.tile_offsets_pos)) != entries.size())
      return fail_fmt("{} ends inside its tile index; it is not a whole scan file.", shown);
    for (uint64_t y = 0; y < l0.tile_rows; ++y)
      for (uint64_t x = 0; x < w; ++x) column_major[l0.slot_of(x, y)] = get_u64_le(entries.data() + 8 * (y * w + x));
    OSTREL_WARN(recovery_log,
                "ostrel writer: the reduced levels of the finished scan {} are damaged (they do not follow from its "
                "full-size level); making them again from it",
                log::escape_outside_text(shown));
    damaged_levels = true;
  } else {
    // The column-major entries as the writer left them, whole tile columns first.
    OSTREL_TRY(read_level0_array());
  }
  const KeptBase kept = whole_columns(l0, column_major, geometry.data_start, file_bytes);
  if (kept.columns == 0) {
    OSTREL_WARN(recovery_log, "ostrel writer: {} holds no whole strip; nothing to recover",
                log::escape_outside_text(shown));
    return RecoveredScan{};
  }
  OSTREL_TRY(may_write());

  if (!OSTREL_TRY(rebuild_from_base(fd, path, height, kept, true, fault, watch))) {
    OSTREL_WARN(recovery_log,
                "ostrel writer: the tiles of {} are not in writing order; its reduced levels go after them",
                log::escape_outside_text(shown));
    OSTREL_TRY(rebuild_from_base(fd, path, height, kept, false, fault, watch));
  }
  OSTREL_TRY(zero_stale_entries(ScanFileIo{fd.get(), &fault}, geometry));
  if (damaged_levels) {
    OSTREL_INFO(recovery_log,
                "ostrel writer: made the damaged reduced levels of the finished scan {} again; all {} "
                "strips kept",
                log::escape_outside_text(shown), kept.columns);
  } else {
    OSTREL_INFO(recovery_log, "ostrel writer: recovered {} strips of an unfinished scan in {}", kept.columns,
                log::escape_outside_text(shown));
  }
  RecoveredScan out = recovered_columns(true, kept.columns, height);
  out.damaged_levels = damaged_levels;
  return out;
}

}  // namespace ostrel::pipeline
