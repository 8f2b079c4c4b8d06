/*
 * Turns a scan file with its tiles on disk into a final one, and picks that work up again after an
 * interruption. The finalised index is packed into a checksummed journal behind the tiles, copied
 * from memory into the index arrays and directories, and the journal is then cut off. The
 * finalising mark is set before the copy and cleared after the cut, with a sync between the
 * stages, so the order of calls carries the guarantee. After a restart the journal is read back
 * from the file's end and the same copy runs again. Writes, syncs and truncations go through
 * ScanFileIo, which asks the fault seam first.
 */
#include "pipeline/scan_file/scan_finalise.h"

#include "base/error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::pipeline {

namespace {

constexpr uint64_t JOURNAL_MAGIC = 0x4C4E524A5254534FULL;  // "OSTRJRNL"
// Four 8-byte little-endian fields: the magic at 0, the end of the tiles at 8, the body length at
// 16 and the body's checksum at 24.
constexpr uint64_t TRAILER_BYTES = 32;

// A null pointer and an empty function both mean no fault. An injected errno returns before the
// system call, so nothing of the failed step reaches the file.
Result<void> injected(const ScanFileIo& io, ScanWrite what) {
  if (io.fault && *io.fault)
    if (const int err = (*io.fault)(what); err != 0) return fail(os_error_text(err));
  return {};
}

// 64-bit FNV-1a over the first `size` bytes, which must not exceed the vector's length. It detects
// damage such as a torn write.
uint64_t checksum(const std::vector<unsigned char>& bytes, size_t size) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
  return h;
}

// With 512-pixel tiles, a level 1024 pixels wide with 3 tile rows has 1024 / 512 * 3 = 6 entries.
// The width must be a whole number of tiles, or the division drops the rest.
uint64_t level_entry_count(const ScanGeometry& geometry, const FinalIndex& index, uint32_t j) {
  return index.width_px[j] / TILE_SIZE * geometry.levels[j].tile_rows;
}

// The widths of all levels come first because a reader needs them to work out how many entries
// each level has; no counts are stored.
std::vector<unsigned char> journal_bytes(const ScanGeometry& geometry, const FinalIndex& index, uint64_t start) {
  std::vector<unsigned char> out(8 * SCAN_LEVELS);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) put_u64_le(out.data() + 8 * j, index.width_px[j]);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t count = level_entry_count(geometry, index, j);
    const size_t at = out.size();
    out.resize(at + 8 * count);
    for (uint64_t e = 0; e < count; ++e) put_u64_le(out.data() + at + 8 * e, index.entries[j][e]);
  }
  const uint64_t body = out.size();
  // Taken before the trailer is added, so it covers the body alone. The reader checks the
  // trailer's start and length against the file's length instead.
  const uint64_t sum = checksum(out, body);
  out.resize(body + TRAILER_BYTES);
  put_u64_le(out.data() + body, JOURNAL_MAGIC);
  put_u64_le(out.data() + body + 8, start);
  put_u64_le(out.data() + body + 16, body);
  put_u64_le(out.data() + body + 24, sum);
  return out;
}

// Returns only after a sync, so the steps that follow can rely on the mark being on disk.
Result<void> set_mark(const ScanFileIo& io, uint16_t value) {
  unsigned char b[2];
  std::memcpy(b, &value, 2);
  OSTREL_TRY(io.write(ScanWrite::mark, b, 2, FINALISING_MARK_POS));
  return io.sync();
}

// Step 4: the index arrays, then every directory in one write.
Result<void> apply_final_index(const ScanFileIo& io, const ScanGeometry& geometry, const FinalIndex& index) {
  int highest = -1;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t count = level_entry_count(geometry, index, j);
    if (index.width_px[j] == 0) continue;
    highest = static_cast<int>(j);
    std::vector<unsigned char> entries(8 * count);
    for (uint64_t e = 0; e < count; ++e) put_u64_le(entries.data() + 8 * e, index.entries[j][e]);
    OSTREL_TRY(io.write(ScanWrite::index, entries.data(), entries.size(), geometry.levels[j].tile_offsets_pos));
  }
  // Built from the geometry rather than read from the file, so a half-written directory does no
  // harm and a second run over the same index writes the same bytes.
  std::vector<unsigned char> dirs = OSTREL_TRY(scan_directory_bytes(geometry));
  const auto put = [&](uint64_t pos, uint64_t value) { put_u64_le(dirs.data() + (pos - FIRST_DIRECTORY), value); };
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    if (index.width_px[j] == 0) continue;
    const uint64_t count = level_entry_count(geometry, index, j);
    put(image_width_pos(j), index.width_px[j]);
    put(tile_offsets_count_pos(j), count);
    put(tile_byte_counts_count_pos(j), count);
    // A TIFF reader takes an array of one LONG8 from the entry itself, so a
    // level of a single tile also carries its offset and count inline; the
    // index array keeps the same values for our own readers.
    if (count == 1) {
      put(tile_offsets_value_pos(j), index.entries[j][0]);
      put(tile_byte_counts_value_pos(j), TILE_BYTES);
    }
  }
  // Ends the directory chain at the last level that holds tiles. If levels 0 to 2 have a width and
  // the rest have none, level 2's next-directory field becomes 0.
  if (highest >= 0 && highest + 1 < static_cast<int>(SCAN_LEVELS))
    put(next_directory_pos(static_cast<uint32_t>(highest)), 0);
  OSTREL_TRY(io.write(ScanWrite::directories, dirs.data(), dirs.size(), FIRST_DIRECTORY));
  return io.sync();
}

// Steps 5 and 6.
Result<void> drop_journal_and_mark(const ScanFileIo& io, uint64_t tiles_end) {
  OSTREL_TRY(io.truncate(tiles_end));
  // The cut must be on disk before the mark is cleared; otherwise a power cut could leave a clear
  // mark with the journal still behind the tiles.
  OSTREL_TRY(io.sync());
  return set_mark(io, 0);
}

}  // namespace

Result<void> ScanFileIo::write(ScanWrite what, const void* data, size_t size, uint64_t offset) const {
  OSTREL_TRY(injected(*this, what));
  return pwrite_full(fd, data, size, offset);
}

Result<void> ScanFileIo::write_u64(ScanWrite what, uint64_t value, uint64_t offset) const {
  unsigned char b[8];
  put_u64_le(b, value);
  return write(what, b, 8, offset);
}

Result<void> ScanFileIo::sync() const {
  OSTREL_TRY(injected(*this, ScanWrite::sync));
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> ScanFileIo::truncate(uint64_t size) const {
  OSTREL_TRY(injected(*this, ScanWrite::truncate));
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return {};
}

// Reorders the entries from the layout's slots into rows. In a level 3 columns wide, tile (1, 2)
// lands at 2 * 3 + 1 = 7, so the final width must be known before any entry is placed.
FinalIndex final_index_of(const ScanLayout& layout, const std::array<uint64_t, SCAN_LEVELS>& columns) {
  FinalIndex index;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = layout.levels[j];
    const uint64_t w = columns[j];
    index.width_px[j] = w * TILE_SIZE;
    index.entries[j].resize(w * l.tile_rows);
    for (uint64_t y = 0; y < l.tile_rows; ++y)
      for (uint64_t x = 0; x < w; ++x) index.entries[j][y * w + x] = layout.slots[j][l.slot_of(x, y)].offset.load();
  }
  return index;
}

Result<void> finalise_scan_file(const ScanFileIo& io, const ScanGeometry& geometry, const FinalIndex& index,
                                uint64_t tiles_end) {
  const bool any = std::any_of(index.width_px.begin(), index.width_px.end(), [](uint64_t w) { return w != 0; });
  if (!any) {
    // No tile: the file stays as it was made, never finalised.
    OSTREL_TRY(io.truncate(tiles_end));
    return io.sync();
  }
  const std::vector<unsigned char> journal = journal_bytes(geometry, index, tiles_end);
  OSTREL_TRY(io.write(ScanWrite::journal, journal.data(), journal.size(), tiles_end));
  // The journal has to be durable before the mark, since a set mark sends the next opening to look
  // for it.
  OSTREL_TRY(io.sync());
  OSTREL_TRY(set_mark(io, FINALISING_MARK));
  OSTREL_TRY(apply_final_index(io, geometry, index));
  return drop_journal_and_mark(io, tiles_end);
}

// Any non-zero value counts as set, not just FINALISING_MARK.
Result<bool> finalising_mark_set(int fd) {
  unsigned char b[2];
  if (OSTREL_TRY(pread_full(fd, b, 2, FINALISING_MARK_POS)) != 2) return fail("not a Ostrel scan file");
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v != 0;
}

// An empty result means no whole journal is there; an error means a read itself failed. Callers
// must keep the two apart.
Result<std::optional<FinalJournal>> read_finalise_journal(int fd, uint64_t file_bytes, const ScanGeometry& geometry) {
  if (file_bytes < geometry.data_start + TRAILER_BYTES) return std::nullopt;
  const uint64_t trailer_pos = file_bytes - TRAILER_BYTES;
  std::vector<unsigned char> trailer(TRAILER_BYTES);
  if (OSTREL_TRY(pread_full(fd, trailer.data(), TRAILER_BYTES, trailer_pos)) != TRAILER_BYTES) return std::nullopt;
  // These values are unverified until the checks below pass. `start > trailer_pos` is tested
  // before the subtraction, which could otherwise wrap.
  const uint64_t start = get_u64_le(trailer.data() + 8), body = get_u64_le(trailer.data() + 16);
  // A journal is never larger than the index it copies, which the file's
  // length holds already: nothing larger is read.
  if (get_u64_le(trailer.data()) != JOURNAL_MAGIC || start < geometry.data_start || start > trailer_pos ||
      body != trailer_pos - start || body < 8 * SCAN_LEVELS || body > geometry.index_end)
    return std::nullopt;
  std::vector<unsigned char> bytes(body);
  if (OSTREL_TRY(pread_full(fd, bytes.data(), body, start)) != body) return std::nullopt;
  if (checksum(bytes, body) != get_u64_le(trailer.data() + 24)) return std::nullopt;
  FinalJournal found;
  found.start = start;
  uint64_t at = 8 * SCAN_LEVELS;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t width = get_u64_le(bytes.data() + 8 * j);
    const LevelLayout& l = geometry.levels[j];
    if (width % TILE_SIZE != 0 || width / TILE_SIZE > l.column_capacity) return std::nullopt;
    found.index.width_px[j] = width;
    const uint64_t count = width / TILE_SIZE * l.tile_rows;
    // Dividing the bytes left avoids overflow in 8 * count: 40 bytes left hold 5 entries, so a
    // count of 6 is refused. `at` never passes `body`, so the subtraction cannot wrap.
    if (count > (body - at) / 8) return std::nullopt;
    found.index.entries[j].resize(count);
    for (uint64_t e = 0; e < count; ++e) found.index.entries[j][e] = get_u64_le(bytes.data() + at + 8 * e);
    at += 8 * count;
  }
  if (at != body) return std::nullopt;
  return found;
}

Result<bool> damaged_journal_left(int fd, uint64_t file_bytes, const ScanGeometry& geometry) {
  if (file_bytes <= geometry.data_start) return false;
  if ((file_bytes - geometry.data_start) % TILE_BYTES != 0) return true;
  if (file_bytes < geometry.data_start + TRAILER_BYTES) return false;
  // A damaged journal can happen to fill whole tiles and pass the remainder test, so the trailer's
  // magic is checked as well.
  unsigned char magic[8];
  if (OSTREL_TRY(pread_full(fd, magic, 8, file_bytes - TRAILER_BYTES)) != 8) return false;
  return get_u64_le(magic) == JOURNAL_MAGIC;
}

Result<void> complete_interrupted_finalisation(const ScanFileIo& io, uint64_t file_bytes,
                                               const ScanGeometry& geometry) {
  if (const auto journal = OSTREL_TRY(read_finalise_journal(io.fd, file_bytes, geometry))) {
    OSTREL_TRY(apply_final_index(io, geometry, journal->index));
    return drop_journal_and_mark(io, journal->start);
  }
  // Reached whenever no whole journal is found, without checking why. The caller must first rule
  // out a damaged one with damaged_journal_left, or the mark is cleared over a half-copied index.
  return set_mark(io, 0);
}

}  // namespace ostrel::pipeline
