/*
 * Lays out, creates, checks and opens the roll's scan file, and reads its tiles. The places of the
 * directories and index arrays follow from the height, so creating writes them all at once and
 * opening computes them again from the height it reads back. Opening checks the header against the
 * file's length before it builds any slots, then copies the finalised index from its row-major
 * order on disk into the column-major slots. A live opening skips that copy and shares the
 * caller's layout, whose atomic offsets show new tiles. Tile reads try the held tiles first, then
 * the slot's offset in the file.
 */
#include "pipeline/scan_file/scan_file.h"

#include "base/replace_file.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace ostrel::pipeline {

// The u64 helpers and write_ifd_entry also copy native bytes straight into the header, so a
// big-endian build would write a file that contradicts its own "II" mark.
static_assert(std::endian::native == std::endian::little, "the scan file's samples are read in place");

namespace {

constexpr uint16_t TYPE_SHORT = 3;
constexpr uint16_t TYPE_LONG = 4;
constexpr uint16_t TYPE_LONG8 = 16;
// Fixes the directory's size: 8 bytes of count, 13 entries of 20 bytes and 8 bytes of next
// position make the 276 of DIRECTORY_BYTES. Another entry would shift all the fixed field
// positions after it.
constexpr uint64_t ENTRIES_PER_DIRECTORY = 13;

// Three u16 values packed into the left of an 8-byte value field.
constexpr uint64_t three_shorts(uint64_t v) { return v | (v << 16) | (v << 32); }

Error os_error(int err) { return Error(os_error_text(err)); }

}  // namespace

void put_u64_le(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

uint64_t get_u64_le(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

Result<size_t> pread_full(int fd, void* out, size_t size, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // An interrupted call moved no bytes, so the same range is asked for again.
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // End of file is not an error here: the short count goes back, and the caller decides whether
    // it means damage.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<void> pwrite_full(int fd, const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A write that takes nothing sets no errno and would keep the loop going for ever, so it is
    // reported as an I/O error.
    if (n == 0) return fail(os_error(EIO));
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> pwrite_u64(int fd, uint64_t value, uint64_t offset) {
  unsigned char b[8];
  put_u64_le(b, value);
  return pwrite_full(fd, b, 8, offset);
}

Result<uint64_t> pread_u64(int fd, uint64_t offset) {
  unsigned char b[8];
  const size_t n = OSTREL_TRY(pread_full(fd, b, 8, offset));
  // Unlike pread_full, a short read is an error here, because half a header field has no meaning.
  if (n != 8) return fail_fmt("The scan file ends at {} bytes, inside its header.", offset + n);
  return get_u64_le(b);
}

TileSlot* ScanLayout::slot(uint32_t level, uint64_t x, uint64_t y) const {
  if (level >= SCAN_LEVELS) return nullptr;
  const LevelLayout& l = levels[level];
  // The row must be checked by itself, since slots run down the columns: with 8 tile rows, (0, 8)
  // would give slot 8, which belongs to tile (1, 0).
  if (x >= l.column_capacity || y >= l.tile_rows) return nullptr;
  return &slots[level][l.slot_of(x, y)];
}

uint64_t ScanLayout::tile_offset(uint32_t level, uint64_t x, uint64_t y) const {
  const TileSlot* s = slot(level, x, y);
  // 0 stands both for a tile outside the index and for one never written; no tile can lie there,
  // as the header does.
  return s ? s->offset.load() : 0;
}

bool ScanLayout::hold_tiles(std::shared_ptr<const HeldTiles> held) {
  if (!held) return false;
  // The lock only orders competing callers of this method; readers go through the atomic pointer
  // and never wait.
  const std::lock_guard lock(hold_mutex_);
  // The first set is never replaced, so a pointer from held_tile stays valid as long as the layout
  // lives.
  if (held_owner_) return false;
  held_owner_ = std::move(held);
  // Published before the counters rise, so that a cache that notices a raised counter already
  // finds the held tile. The release pairs with the acquire in held_tile and makes the finished
  // map visible with the pointer.
  held_.store(held_owner_.get(), std::memory_order_release);
  for (const auto& [key, pixels] : held_owner_->tiles) {
    const auto [level, x, y] = key;
    if (TileSlot* s = slot(level, x, y)) s->writes.fetch_add(1);
  }
  return true;
}

const std::vector<uint16_t>* ScanLayout::held_tile(uint32_t level, uint64_t x, uint64_t y) const {
  const HeldTiles* held = held_.load(std::memory_order_acquire);
  if (held == nullptr) return nullptr;
  const auto it = held->tiles.find({level, x, y});
  return it == held->tiles.end() ? nullptr : &it->second;
}

Result<size_t> read_tile_bytes(int fd, const ScanLayout& layout, uint32_t level, uint64_t x, uint64_t y, uint64_t at,
                               size_t size, void* out) {
  // A held tile wins even where the file has an offset for the same place.
  if (const std::vector<uint16_t>* held = layout.held_tile(level, x, y)) {
    const uint64_t bytes = uint64_t{held->size()} * sizeof(uint16_t);
    // Must come before the subtraction below, which would wrap for a start past the tile's end.
    if (at >= bytes) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes - at));
    std::memcpy(out, reinterpret_cast<const unsigned char*>(held->data()) + at, n);
    return n;
  }
  const uint64_t offset = layout.tile_offset(level, x, y);
  // Without this the read would return header bytes as pixels.
  if (offset == 0) return size_t{0};
  // The file read stops only at the file's end, not at the tile's, so the caller keeps at + size
  // within TILE_BYTES.
  return pread_full(fd, out, size, offset + at);
}

std::shared_ptr<ScanLayout> scan_file_layout(uint32_t height) {
  auto layout = std::make_shared<ScanLayout>();
  // Every 32-bit height has a geometry (checked where it is defined).
  static_cast<ScanGeometry&>(*layout) = *scan_file_geometry(height);
  // Each slot starts at offset 0 and 0 writes through its member initialisers. A roll of 3840 rows
  // has 8 tile rows at level 0, so 8 x 8192 = 65,536 slots there.
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) layout->slots[j].reset(new TileSlot[layout->levels[j].slot_count()]);
  return layout;
}

Result<void> write_ifd_entry(HeaderCursor& cursor, uint16_t tag, uint16_t type, uint64_t count, uint64_t value) {
  if (cursor.pos + 20 > cursor.buffer.size()) return fail("failed to write whole buffer");
  unsigned char* p = cursor.buffer.data() + cursor.pos;
  std::memcpy(p, &tag, 2);
  std::memcpy(p + 2, &type, 2);
  put_u64_le(p + 4, count);
  // The value field is always filled with 8 bytes; in little-endian order a SHORT or LONG then
  // sits at its left end, where TIFF wants it.
  put_u64_le(p + 12, value);
  cursor.pos += 20;
  return {};
}

Result<std::vector<unsigned char>> scan_directory_bytes(const ScanGeometry& geometry) {
  // The buffer starts at file position 0, so cursor positions equal file positions; the first 16
  // bytes are cut off again at the end.
  std::vector<unsigned char> buf(INDEX_START, 0);
  HeaderCursor cur{buf, FIRST_DIRECTORY};
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = geometry.levels[j];
    put_u64_le(buf.data() + cur.pos, ENTRIES_PER_DIRECTORY);
    cur.pos += 8;
    OSTREL_TRY(write_ifd_entry(cur, 254, TYPE_LONG, 1, j == 0 ? 0 : 1));
    // Width 0 marks the level as not finalised, and readers stop at the first such level. As the
    // second entry its value lies at 16 + 8 + 20 + 12 = 56, which image_width_pos(0) relies on, so
    // the order of entries must not change.
    OSTREL_TRY(write_ifd_entry(cur, 256, TYPE_LONG, 1, 0));
    OSTREL_TRY(write_ifd_entry(cur, 257, TYPE_LONG, 1, l.height));
    // 16 bits for each of the three samples, as the bytes 10 00 10 00 10 00 00 00.
    OSTREL_TRY(write_ifd_entry(cur, 258, TYPE_SHORT, 3, three_shorts(16)));
    OSTREL_TRY(write_ifd_entry(cur, 259, TYPE_SHORT, 1, 1));
    OSTREL_TRY(write_ifd_entry(cur, 262, TYPE_SHORT, 1, 2));
    OSTREL_TRY(write_ifd_entry(cur, 277, TYPE_SHORT, 1, 3));
    OSTREL_TRY(write_ifd_entry(cur, 284, TYPE_SHORT, 1, 1));
    OSTREL_TRY(write_ifd_entry(cur, 322, TYPE_LONG, 1, TILE_SIZE));
    OSTREL_TRY(write_ifd_entry(cur, 323, TYPE_LONG, 1, TILE_SIZE));
    // The count covers all reserved columns, not those in use, since the roll's width is unknown
    // when this is written.
    OSTREL_TRY(write_ifd_entry(cur, 324, TYPE_LONG8, l.slot_count(), l.tile_offsets_pos));
    OSTREL_TRY(write_ifd_entry(cur, 325, TYPE_LONG8, l.slot_count(), l.byte_counts_pos));
    OSTREL_TRY(write_ifd_entry(cur, 339, TYPE_SHORT, 3, three_shorts(1)));
    // Directory 0 points to 16 + 276 = 292; the last one holds 0, which ends the chain.
    put_u64_le(buf.data() + cur.pos, j + 1 < SCAN_LEVELS ? FIRST_DIRECTORY + DIRECTORY_BYTES * (j + 1) : 0);
    cur.pos += 8;
  }
  buf.erase(buf.begin(), buf.begin() + FIRST_DIRECTORY);
  return buf;
}

namespace {

Result<void> check_roll_height(uint32_t height) {
  // The geometry raises a height of 0 to 1, so an empty roll would otherwise pass for one a single
  // row high.
  if (height == 0) return fail("a roll cannot be 0 px high");
  if (height > MAX_ROLL_HEIGHT)
    return fail_fmt("a roll of {} px is higher than a scan file holds ({} px).", height, MAX_ROLL_HEIGHT);
  return {};
}

Result<std::vector<unsigned char>> header_bytes_for(const ScanLayout& layout) {
  // The buffer also covers the padding up to the first tile. For 3840 rows the levels have 88,063
  // slots, the index ends at 3880 + 16 x 88,063 = 1,412,888, and data_start is 2,097,152.
  std::vector<unsigned char> buf(layout.data_start, 0);
  // "II" for little-endian, 43 for BigTIFF, 8-byte offsets, and the first directory at 16, which
  // must equal FIRST_DIRECTORY.
  const unsigned char magic[16] = {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(buf.data(), magic, sizeof magic);
  const auto directories = OSTREL_TRY(scan_directory_bytes(layout));
  std::copy(directories.begin(), directories.end(), buf.begin() + FIRST_DIRECTORY);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = layout.levels[j];
    // Tiles are uncompressed and equally long, so even empty slots get their byte count now; only
    // the offset tells whether a tile exists.
    for (uint64_t i = 0; i < l.slot_count(); ++i) put_u64_le(buf.data() + l.byte_counts_pos + 8 * i, TILE_BYTES);
  }
  return buf;
}

}  // namespace

Result<std::vector<unsigned char>> scan_file_header_bytes(uint32_t height) {
  OSTREL_TRY(check_roll_height(height));
  return header_bytes_for(*scan_file_layout(height));
}

Result<std::shared_ptr<ScanLayout>> create_scan_file(const std::filesystem::path& path, uint32_t height) {
  OSTREL_TRY(check_roll_height(height));
  std::shared_ptr<ScanLayout> layout = scan_file_layout(height);
  const auto bytes = OSTREL_TRY(header_bytes_for(*layout));
  OSTREL_TRY(replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return layout;
}

namespace {

// The header's height. Its faults name `path` in a whole sentence when it is
// given (the readers' messages, shown to the user), and keep the short
// forms the writer's tools report otherwise.
Result<uint32_t> header_height(int fd, const std::filesystem::path* path) {
  const auto not_ours = [&]() {
    return path ? fail_fmt("{} is not an Ostrel scan file.", path->string()) : fail("not an Ostrel scan file");
  };
  unsigned char magic[4];
  const size_t n = OSTREL_TRY(pread_full(fd, magic, 4, 0));
  if (n != 4 || magic[0] != 0x49 || magic[1] != 0x49 || magic[2] != 0x2B || magic[3] != 0x00) return not_ours();
  unsigned char entry[20];
  const size_t m = OSTREL_TRY(pread_full(fd, entry, 20, image_length_entry_pos(0)));
  uint16_t tag = 0;
  std::memcpy(&tag, entry, 2);
  if (m != 20 || tag != 257) return not_ours();
  const uint64_t height = get_u64_le(entry + 12);
  // Compared in 64 bits before the cast below: 4,294,967,297 would otherwise narrow to a height of
  // 1.
  if (height < 1 || height > MAX_ROLL_HEIGHT) {
    if (path) return fail_fmt("{} says it is {} px high, which no scan file is.", path->string(), height);
    return fail_fmt("the scan file says it is {} px high", height);
  }
  return static_cast<uint32_t>(height);
}

}  // namespace

// Checks neither the file's length nor SCANNED_ROLL_HEIGHT_MAX, as check_scan_file does.
Result<uint32_t> check_scan_file_header(int fd) { return header_height(fd, nullptr); }

Result<uint32_t> check_scan_file(int fd, uint64_t file_bytes, const std::filesystem::path& path) {
  const uint32_t height = OSTREL_TRY(header_height(fd, &path));
  // The geometry always has a value here, because header_height has already bounded the height.
  const uint64_t data_start = scan_file_geometry(height)->data_start;
  if (file_bytes < data_start)
    return fail_fmt(
        "{} is {} bytes long, shorter than the {} bytes its header and tile index take; it is not a "
        "whole scan file.",
        path.string(), file_bytes, data_start);
  if (height > SCANNED_ROLL_HEIGHT_MAX)
    return fail_fmt("{} says its roll is {} px high, more than the {} px any scan of film has; it is not opened.",
                    path.string(), height, SCANNED_ROLL_HEIGHT_MAX);
  return height;
}

bool tile_inside_file(uint64_t offset, uint64_t byte_count, uint64_t data_start, uint64_t file_bytes) {
  // An empty entry, offset 0, fails here too, which lets the recovery end its whole columns at the
  // first missing tile.
  if (offset < data_start || byte_count > TILE_BYTES) return false;
  const std::optional<uint64_t> end = checked_add(offset, TILE_BYTES);
  return end && *end <= file_bytes;
}

namespace {

// The finalised index as the directories and arrays in place hold it.
Result<FinalIndex> read_index_in_place(const ScanFile& file) {
  const int fd = file.fd->get();
  const ScanLayout& layout = *file.layout;
  FinalIndex index;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = layout.levels[j];
    const uint64_t width = OSTREL_TRY(pread_u64(fd, l.image_width_pos));
    // Levels are finalised as a run from level 0, so nothing after the first empty one is read.
    if (width == 0) break;
    const uint64_t w = width / TILE_SIZE;
    // Bounds the width before it sizes the buffers below.
    if (w > l.column_capacity)
      return fail_fmt(
          "Level {} of {} says it is {} px wide, more than the {} px a scan file holds at that level; the file "
          "is damaged.",
          j, file.path.string(), width, l.column_capacity * TILE_SIZE);
    index.width_px[j] = width;
    std::vector<unsigned char> offsets(w * l.tile_rows * 8);
    if (OSTREL_TRY(pread_full(fd, offsets.data(), offsets.size(), l.tile_offsets_pos)) != offsets.size())
      return fail_fmt("{} ends inside its tile index; the file is damaged.", file.path.string());
    // These are the final entries, row by row and w to a row, packed at the array's start: 3
    // columns of 8 rows take the first 24 entries.
    index.entries[j].resize(w * l.tile_rows);
    for (uint64_t e = 0; e < index.entries[j].size(); ++e) index.entries[j][e] = get_u64_le(offsets.data() + 8 * e);
  }
  return index;
}

Result<void> load_finalised_levels(ScanFile& file) {
  const int fd = file.fd->get();
  ScanLayout& layout = *file.layout;
  // The finalising mark first (see scan_finalise.h): while it is set, a
  // whole journal at the end holds the index and the arrays may be half
  // copied.
  std::optional<FinalIndex> journal;
  if (OSTREL_TRY(finalising_mark_set(fd)))
    if (auto found = OSTREL_TRY(read_finalise_journal(fd, file.file_bytes, layout))) journal = std::move(found->index);
  // The arrays in place serve when the mark is not set or no whole journal was found.
  const FinalIndex index = journal ? std::move(*journal) : OSTREL_TRY(read_index_in_place(file));
  // A reader may ask for the levels finalised, from level 0 up to the
  // first one left empty.
  file.loaded_levels = SCAN_LEVELS;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j)
    if (index.width_px[j] == 0) {
      file.loaded_levels = j;
      break;
    }
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = layout.levels[j];
    const uint64_t w = index.width_px[j] / TILE_SIZE;
    if (w == 0) continue;
    std::vector<unsigned char> counts(w * l.tile_rows * 8);
    // The counts come from the array in place even when the journal supplied the offsets; the
    // header gives every slot the same count, so their order does not matter.
    if (OSTREL_TRY(pread_full(fd, counts.data(), counts.size(), l.byte_counts_pos)) != counts.size())
      return fail_fmt("{} ends inside its tile index; the file is damaged.", file.path.string());
    for (uint64_t y = 0; y < l.tile_rows; ++y) {
      for (uint64_t x = 0; x < w; ++x) {
        // Turns the row-major entry into a column-major slot: with w = 3 and 8 tile rows, tile (2,
        // 1) is entry 1 x 3 + 2 = 5 and slot 2 x 8 + 1 = 17.
        const uint64_t e = y * w + x;
        const uint64_t offset = index.entries[j][e];
        // The slot stays 0, so a gap reads as a missing tile and does not refuse the file.
        if (offset == 0) continue;
        const uint64_t count = get_u64_le(counts.data() + 8 * e);
        // Checked before the store, so that an offset loaded into a slot names a whole tile; a
        // single bad entry refuses the file.
        if (!tile_inside_file(offset, count, layout.data_start, file.file_bytes))
          return fail_fmt(
              "Tile {} of row {} of level {} of {} points outside the file (offset {}, {} bytes, the file has "
              "{}); the file is damaged.",
              x, y, j, file.path.string(), offset, count, file.file_bytes);
        layout.slots[j][l.slot_of(x, y)].offset.store(offset);
      }
    }
  }
  return {};
}

Result<ScanFile> open_checked(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout) {
  // A link is not followed: a roll's scan is its own file, never one
  // elsewhere that its writers and the recovery would then change.
  auto opened = open_own_regular_file(path);
  if (!opened.ok() && opened.error() == ELOOP)
    return fail_fmt("{} is a link to a file elsewhere; a roll's scan is read only from a file of its own.",
                    path.string());
  if (!opened.ok()) return fail(file_open_error(path, opened.error()));
  auto [fd, bytes] = std::move(opened).value();
  // The length first: the index is built only for a file that holds it.
  const uint32_t height = OSTREL_TRY(check_scan_file(fd.get(), bytes, path));
  // A shared layout of another height would place the index arrays and slots differently from this
  // file.
  if (layout && layout->height() != height)
    return fail_fmt("{} is {} px high, not the {} px of the roll being scanned.", path.string(), height,
                    layout->height());
  if (!layout) layout = scan_file_layout(height);
  // Copies of the ScanFile share the descriptor, which closes with the last of them.
  ScanFile file{std::move(layout), std::make_shared<const UniqueFd>(std::move(fd)), path, bytes};
  return file;
}

}  // namespace

Result<ScanFile> open_scan_file(const std::filesystem::path& path) {
  ScanFile file = OSTREL_TRY(open_checked(path, nullptr));
  OSTREL_TRY(load_finalised_levels(file));
  return file;
}

Result<ScanFile> open_live_scan_file(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout) {
  // No index is loaded, as the shared slots already carry the tiles. file_bytes stays the length
  // at opening while the file grows, so it does not bound later tiles.
  return open_checked(path, std::move(layout));
}

}  // namespace ostrel::pipeline
