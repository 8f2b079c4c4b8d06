#include "pipeline/scan_file/scan_file_recovery.h"

#include "base/log.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::pipeline {

Result<RecoveredScan> recover_unfinalised_scan(const std::filesystem::path& path) {
  const std::string shown = path.string();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(file_open_error(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(file_open_error(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(file_open_error(path, 0));
  const uint64_t file_bytes = static_cast<uint64_t>(st.st_size);

  const uint32_t height = OSTREL_TRY(check_scan_file(fd.get(), file_bytes, path));
  std::shared_ptr<ScanLayout> layout = scan_file_layout(height);
  const LevelLayout& l0 = layout->levels[0];
  const uint64_t finalised_width = OSTREL_TRY(pread_u64(fd.get(), l0.image_width_pos));
  if (finalised_width != 0) {
    const uint64_t columns = std::min<uint64_t>(finalised_width / TILE_SIZE, l0.column_capacity);
    return RecoveredScan{false, static_cast<uint32_t>(columns), static_cast<uint32_t>(columns * TILE_SIZE)};
  }

  // The column-major entries as the writer left them, whole tile columns first.
  std::vector<unsigned char> entries(l0.slot_count() * 8);
  if (OSTREL_TRY(pread_full(fd.get(), entries.data(), entries.size(), l0.tile_offsets_pos)) != entries.size())
    return fail_fmt("{} ends inside its tile index; it is not a whole scan file.", shown);
  const auto inside = [&](uint64_t offset) {
    return tile_inside_file(offset, TILE_BYTES, layout->data_start, file_bytes);
  };
  uint64_t columns = 0, append = layout->data_start;
  for (; columns < l0.column_capacity; ++columns) {
    bool whole = true;
    uint64_t end = append;
    for (uint64_t y = 0; y < l0.tile_rows && whole; ++y) {
      const uint64_t offset = get_u64_le(entries.data() + 8 * l0.slot_of(columns, y));
      whole = inside(offset);
      end = std::max(end, offset + TILE_BYTES);
    }
    if (!whole) break;
    append = end;
  }
  if (columns == 0) {
    OSTREL_WARN("ostrel::writer", "ostrel writer: {} holds no whole strip; nothing to recover",
                log::escape_outside_text(shown));
    return RecoveredScan{};
  }

  // Rebuild the reduced levels from the kept columns; they are appended after
  // the last kept base tile, over whatever the cut-short scan left there.
  ScanWriterState s;
  s.file = std::move(fd);
  s.path = path;
  s.expected_height = height;
  s.layout = layout;
  s.append_pos = append;
  for (uint64_t x = 0; x < columns; ++x)
    for (uint64_t y = 0; y < l0.tile_rows; ++y)
      layout->slots[0][l0.slot_of(x, y)].offset.store(get_u64_le(entries.data() + 8 * l0.slot_of(x, y)));
  s.extents[0] = LevelExtent{true, static_cast<uint32_t>(columns - 1)};
  s.base_tiles = columns * l0.tile_rows;
  s.strip_counter = static_cast<uint32_t>(columns);
  s.frontier = static_cast<uint32_t>(columns * TILE_SIZE);

  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (uint32_t x = 0; x < columns; ++x) {
    for (uint32_t y = 0; y < l0.tile_rows; ++y) {
      const uint64_t offset = layout->slots[0][l0.slot_of(x, y)].offset.load();
      if (OSTREL_TRY(pread_full(s.file.get(), tile.data(), TILE_BYTES, offset)) != TILE_BYTES)
        return fail_fmt("{} changed while it was being recovered.", shown);
      OSTREL_TRY(propagate_pyramid_tile(s, 0, x, y, tile));
    }
  }
  OSTREL_TRY(finish_scan_file(s));
  OSTREL_INFO("ostrel::writer", "ostrel writer: recovered {} strips of an unfinished scan in {}", columns,
              log::escape_outside_text(shown));
  return RecoveredScan{true, static_cast<uint32_t>(columns), static_cast<uint32_t>(columns * TILE_SIZE)};
}

}  // namespace ostrel::pipeline
