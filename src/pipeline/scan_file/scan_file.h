// The roll's scan file "image.tiff": a little-endian BigTIFF with 14 levels of
// 512 x 512 tiles of uncompressed 16-bit RGB. Its header, directories and the
// whole tile index are written before the first pixel, so the layout follows
// from the roll height alone; tiles are appended in the order they are made.
// Readers never parse it as a general TIFF: they compute the layout, check
// two fields and load the index of the finalised levels, after the
// finalising mark that scan_finalise.h describes.
#pragma once

#include "base/file_io.h"
#include "base/num.h"
#include "base/result.h"
#include "records/scan_extent.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ostrel::pipeline {

inline constexpr uint32_t TILE_SIZE = 512;
inline constexpr uint64_t TILE_BYTES = uint64_t{TILE_SIZE} * TILE_SIZE * 3 * 2;  // 1,572,864
inline constexpr size_t TILE_SAMPLES = size_t{TILE_SIZE} * TILE_SIZE * 3;
inline constexpr uint32_t SCAN_LEVELS = 14;
inline constexpr uint32_t MAX_ROLL_HEIGHT = 4'194'304;
inline constexpr uint32_t LEVEL0_COLUMN_CAPACITY = 8192;
// The highest roll a reader opens: twice the 3840 rows of the 24 mm of film
// the scanner scans, with room to spare. The format reserves an index for
// rolls up to MAX_ROLL_HEIGHT, but a file that claims more than any scanner
// makes would have its readers build an index of a gigabyte and frame
// buffers of many more for tiles it cannot hold.
inline constexpr uint32_t SCANNED_ROLL_HEIGHT_MAX = 8192;
inline constexpr uint64_t FIRST_DIRECTORY = 16;
inline constexpr uint64_t DIRECTORY_BYTES = 276;
inline constexpr uint64_t INDEX_START = FIRST_DIRECTORY + SCAN_LEVELS * DIRECTORY_BYTES;  // 3880
inline constexpr uint64_t MIB = 1'048'576;

// The sizes other roll files are checked against derive from these.
static_assert(uint64_t{LEVEL0_COLUMN_CAPACITY} * TILE_SIZE == records::LARGEST_SCAN.columns);
static_assert(MAX_ROLL_HEIGHT == records::LARGEST_SCAN.rows);

// Fixed places inside the directory of level j.
inline constexpr uint64_t image_width_pos(uint32_t j) { return 56 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t image_length_entry_pos(uint32_t j) { return 64 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t tile_offsets_count_pos(uint32_t j) { return 228 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t tile_offsets_value_pos(uint32_t j) { return 236 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t tile_byte_counts_count_pos(uint32_t j) { return 248 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t tile_byte_counts_value_pos(uint32_t j) { return 256 + DIRECTORY_BYTES * j; }
inline constexpr uint64_t next_directory_pos(uint32_t j) { return 284 + DIRECTORY_BYTES * j; }

struct LevelLayout {
  uint64_t column_capacity = 0;   // tile columns reserved in the index: 8192 >> j
  uint64_t tile_offsets_pos = 0;  // file offset of the level's TileOffsets array
  uint64_t byte_counts_pos = 0;   // file offset of its TileByteCounts array
  uint64_t image_width_pos = 0;   // 56 + 276 j
  uint32_t height = 0;            // max(H >> j, 1)
  uint32_t tile_rows = 0;         // ceil(height / 512)

  [[nodiscard]] constexpr uint64_t slot_count() const { return column_capacity * tile_rows; }
  // Column-major: the slot of tile (column x, row y).
  [[nodiscard]] constexpr uint64_t slot_of(uint64_t x, uint64_t y) const { return x * tile_rows + y; }
};

// One tile of the shared index. The writer stores the offset after the tile
// is on disk and then raises the counter, so a reader that sees a non-zero
// offset reads a whole tile, and a changed counter tells a cache it changed.
struct TileSlot {
  std::atomic<uint64_t> offset{0};  // 0: never written
  std::atomic<uint32_t> writes{0};
};

// Where the levels' arrays lie for one roll height, and where the tiles
// begin: what the header promises, known before any index is built.
struct ScanGeometry {
  std::array<LevelLayout, SCAN_LEVELS> levels{};
  uint64_t index_end = 0;
  uint64_t data_start = 0;
};

// The geometry for a roll height, computed with arithmetic that reports an
// overflow instead of wrapping (none then). No height of 32 bits overflows
// (checked below at compile time), so a header's height can be measured
// against the file's length before anything is reserved for it.
constexpr std::optional<ScanGeometry> scan_file_geometry(uint32_t height) {
  ScanGeometry g;
  uint64_t pos = INDEX_START;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    LevelLayout& l = g.levels[j];
    l.height = std::max<uint32_t>(height >> j, 1);
    l.tile_rows = l.height / TILE_SIZE + (l.height % TILE_SIZE != 0);
    l.column_capacity = LEVEL0_COLUMN_CAPACITY >> j;
    l.image_width_pos = image_width_pos(j);
    const std::optional<uint64_t> slots = checked_mul<uint64_t>(l.column_capacity, l.tile_rows);
    const std::optional<uint64_t> array_bytes = slots ? checked_mul<uint64_t>(*slots, 8) : std::nullopt;
    const std::optional<uint64_t> counts_pos = array_bytes ? checked_add(pos, *array_bytes) : std::nullopt;
    const std::optional<uint64_t> next = counts_pos ? checked_add(*counts_pos, *array_bytes) : std::nullopt;
    if (!next) return std::nullopt;
    l.tile_offsets_pos = pos;
    l.byte_counts_pos = *counts_pos;
    pos = *next;
  }
  g.index_end = pos;
  const std::optional<uint64_t> rounded = checked_add(pos, MIB - 1);
  if (!rounded) return std::nullopt;
  g.data_start = std::max<uint64_t>(*rounded / MIB * MIB, 2 * MIB);
  return g;
}

static_assert(scan_file_geometry(UINT32_MAX).has_value());
static_assert(scan_file_geometry(MAX_ROLL_HEIGHT)->data_start == 1'432'354'816);

// Tiles that readers take from memory in place of the file's: the reduced
// levels' tiles at the written end of a roll whose writer ended without
// finishing its file (the disk full, or the roll's folder gone), as its
// finishing would have made them. The file itself gets them only when the
// roll is next opened and recovered; until then the roll's pictures at
// every scale are those it will have. Keyed by (level, column, row), each a
// whole tile; made once, then only read.
struct HeldTiles {
  std::map<std::tuple<uint32_t, uint64_t, uint64_t>, std::vector<uint16_t>> tiles;
};

// The fixed layout for one roll height and the in-memory tile index, shared
// by the writer and every live reader of the roll. The index takes 16 bytes
// a slot, as many as the file's own index takes on disk.
struct ScanLayout : ScanGeometry {
  std::array<std::unique_ptr<TileSlot[]>, SCAN_LEVELS> slots;

  [[nodiscard]] uint32_t height() const { return levels[0].height; }
  // The slot of tile (x, y) of a level, or null when it lies outside the index.
  [[nodiscard]] TileSlot* slot(uint32_t level, uint64_t x, uint64_t y) const;
  [[nodiscard]] uint64_t tile_offset(uint32_t level, uint64_t x, uint64_t y) const;

  // Hands the readers the tiles held in memory, once: a later call keeps
  // the first set and returns false. Each held tile's slot counts a write,
  // so that a cache of tiles takes it in.
  bool hold_tiles(std::shared_ptr<const HeldTiles> held);
  // The held tile (x, y) of a level (TILE_SAMPLES samples), or null.
  [[nodiscard]] const std::vector<uint16_t>* held_tile(uint32_t level, uint64_t x, uint64_t y) const;
  // Whether a reader finds tile (x, y) of a level, in the file or held.
  [[nodiscard]] bool has_tile(uint32_t level, uint64_t x, uint64_t y) const {
    return tile_offset(level, x, y) != 0 || held_tile(level, x, y) != nullptr;
  }

 private:
  std::mutex hold_mutex_;
  std::shared_ptr<const HeldTiles> held_owner_;
  std::atomic<const HeldTiles*> held_{nullptr};
};

// The layout for a roll height (1 ..= 4,194,304, which the caller guarantees)
// with every slot empty.
std::shared_ptr<ScanLayout> scan_file_layout(uint32_t height);

// A cursor over the header buffer for write_ifd_entry.
struct HeaderCursor {
  std::vector<unsigned char>& buffer;
  size_t pos = 0;
};

// Appends one 20-byte directory entry (tag, type, count, value), little-endian.
Result<void> write_ifd_entry(HeaderCursor& cursor, uint16_t tag, uint16_t type, uint64_t count, uint64_t value);

// The 14 directories of a scan file not yet finalised, the bytes from
// FIRST_DIRECTORY to INDEX_START.
Result<std::vector<unsigned char>> scan_directory_bytes(const ScanGeometry& geometry);

// The bytes of a new scan file for a roll height: header, 14 directories and
// the empty index, data_start bytes in all.
Result<std::vector<unsigned char>> scan_file_header_bytes(uint32_t height);

// Writes a new scan file for a roll of `height` rows at `path` (replacing
// what was there) and returns its layout.
Result<std::shared_ptr<ScanLayout>> create_scan_file(const std::filesystem::path& path, uint32_t height);

// Checks the magic and the level-0 ImageLength entry; returns the roll height.
Result<uint32_t> check_scan_file_header(int fd);

// Checks the header of the scan file at `path` (open as `fd`, `file_bytes`
// long), that the file holds the header and tile index its height promises
// and that the height is no more than SCANNED_ROLL_HEIGHT_MAX; returns the
// height. Nothing is reserved for the index before the
// length is known to hold it, so a header of a few bytes cannot make its
// reader build an index of a gigabyte.
Result<uint32_t> check_scan_file(int fd, uint64_t file_bytes, const std::filesystem::path& path);

// Whether a tile index entry names a whole tile inside the file: its offset
// at or after the data start, its byte count at most a tile, and a whole
// tile (readers always read one) between the offset and the end of the file.
// Each is checked on its own, without a sum that could wrap.
bool tile_inside_file(uint64_t offset, uint64_t byte_count, uint64_t data_start, uint64_t file_bytes);

// An opened scan file: its shared layout (whose index holds the finalised
// levels, or the live tiles of a roll being written) and a read-only
// descriptor read only by positional reads.
struct ScanFile {
  std::shared_ptr<ScanLayout> layout;
  std::shared_ptr<const UniqueFd> fd;
  std::filesystem::path path;
  uint64_t file_bytes = 0;  // the length when it was opened
  // The pyramid levels readers may use: every level of a file being written,
  // the finalised ones (those before the first ImageWidth of 0) of a file
  // opened from disk.
  uint32_t loaded_levels = SCAN_LEVELS;
};

// Opens a scan file and loads the index of its finalised levels. A file never
// finalised opens with no tiles. Damaged files are refused with a whole
// sentence; nothing is read outside the file.
Result<ScanFile> open_scan_file(const std::filesystem::path& path);

// Opens a scan file that is being written, sharing the writer's layout so
// that tiles become visible as soon as they are stored.
Result<ScanFile> open_live_scan_file(const std::filesystem::path& path, std::shared_ptr<ScanLayout> layout);

// Reads `size` bytes from byte `at` of tile (x, y) of a level into `out`: a
// held tile's from memory, else the file's where the index names the tile.
// Returns the bytes read: short at the file's end, 0 for a tile neither
// holds (the rest of `out` is left as it was).
Result<size_t> read_tile_bytes(int fd, const ScanLayout& layout, uint32_t level, uint64_t x, uint64_t y, uint64_t at,
                               size_t size, void* out);

// Helpers shared by the writer, the recovery and the readers.
void put_u64_le(unsigned char* p, uint64_t v);
uint64_t get_u64_le(const unsigned char* p);
// Reads exactly `size` bytes at `offset`, retrying interrupted and short reads;
// returns the number of bytes read (short only at the end of the file).
Result<size_t> pread_full(int fd, void* out, size_t size, uint64_t offset);
// Writes all bytes at `offset`, retrying interrupted and short writes.
Result<void> pwrite_full(int fd, const void* data, size_t size, uint64_t offset);
Result<void> pwrite_u64(int fd, uint64_t value, uint64_t offset);
Result<uint64_t> pread_u64(int fd, uint64_t offset);

}  // namespace ostrel::pipeline
