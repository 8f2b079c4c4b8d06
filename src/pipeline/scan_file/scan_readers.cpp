#include "pipeline/scan_file/scan_readers.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace ostrel::pipeline {

namespace {

// The part [x0, x1) x [y0, y1) (level pixels) of the tile in tile column
// `column` and tile row `row`.
struct TilePart {
  uint64_t column = 0, row = 0;
  uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The part of tile (column, row) inside the level pixels [x0, x1) x [y0, y1).
TilePart tile_part(uint64_t column, uint64_t row, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1) {
  return {column,
          row,
          std::max<uint64_t>(column * TILE_SIZE, x0),
          std::min<uint64_t>(x1, column * TILE_SIZE + TILE_SIZE),
          std::max<uint64_t>(row * TILE_SIZE, y0),
          std::min<uint64_t>(y1, row * TILE_SIZE + TILE_SIZE)};
}

// A buffer of level pixels whose pixel (0, 0) is level pixel (x, y) and
// whose rows are `stride` pixels long.
struct PixelWindow {
  uint64_t x = 0, y = 0, stride = 0;
  std::span<uint16_t> pixels;
};

// Copies a part of a tile into a window. A tile that is absent, outside
// the index or short leaves its pixels black. `tile`: the caller's buffer
// of one tile. Nine numbers in two named records: a caller cannot pass a
// window's corner for a part's edge.
Result<void> copy_tile_part(const ScanFile& scan, uint32_t level, const TilePart& part, const PixelWindow& into,
                            std::vector<uint16_t>& tile) {
  if (!scan.layout->has_tile(level, part.column, part.row)) return {};
  // Only the tile's rows that the part covers: a small rectangle then
  // reads a band of the tile, not all of it.
  const uint64_t first_row = part.y0 - part.row * TILE_SIZE;
  const uint64_t row_samples = uint64_t{TILE_SIZE} * 3;
  const size_t samples = static_cast<size_t>((part.y1 - part.y0) * row_samples);
  std::fill_n(tile.begin(), samples, uint16_t{0});
  auto read = read_tile_bytes(scan.fd->get(), *scan.layout, level, part.column, part.row,
                              first_row * row_samples * sizeof(uint16_t), samples * sizeof(uint16_t), tile.data());
  if (!read.ok()) return fail_fmt("Could not read {}: {}", scan.path.string(), read.error().message);
  for (uint64_t r = part.y0; r < part.y1; ++r) {
    const uint16_t* src = tile.data() + ((r - part.y0) * TILE_SIZE + (part.x0 - part.column * TILE_SIZE)) * 3;
    std::copy_n(src, (part.x1 - part.x0) * 3,
                into.pixels.data() + ((r - into.y) * into.stride + (part.x0 - into.x)) * 3);
  }
  return {};
}

}  // namespace

Result<Rgb16Image> read_frame_columns_rgb16(const ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                            float width) {
  return read_frame_rows_rgb16(scan, roll_width, level, centre, width, 0, std::numeric_limits<uint32_t>::max());
}

Result<Rgb16Image> read_frame_rows_rgb16(const ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                         float width, uint32_t first_row, uint32_t rows) {
  level = std::min(level, SCAN_LEVELS - 1);  // callers clamp; this keeps the shifts defined
  const float s = static_cast<float>(1u << level);
  const uint32_t x0 = sat_cast<uint32_t>(std::round(std::max((centre - width / 2.0f) / s, 0.0f)));
  const uint32_t x1 = std::min(sat_cast<uint32_t>(std::round((centre + width / 2.0f) / s)), roll_width >> level);
  const uint32_t level_height = scan.layout->height() >> level;
  const uint32_t y0 = std::min(first_row, level_height);
  const uint32_t y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y0} + rows, level_height));
  Rgb16Image img;
  img.width = x1 > x0 ? x1 - x0 : 0;
  img.height = y1 - y0;
  // Left uninitialised: every pixel lies in exactly one tile part below, and
  // each part is either read or filled with black.
  img.pixels.resize(size_t{img.width} * img.height * 3);
  if (img.width == 0 || img.height == 0) return img;
  const uint64_t first_tile_row = y0 / TILE_SIZE;
  const uint64_t tile_rows = (uint64_t{y1} + TILE_SIZE - 1) / TILE_SIZE - first_tile_row;
  const uint64_t first_column = x0 / TILE_SIZE;
  const uint64_t columns = (uint64_t{x1} + TILE_SIZE - 1) / TILE_SIZE - first_column;
  std::mutex failure_mutex;
  std::optional<Error> failure;
  // A tile's part holds at most the band's rows: a thin band's buffers are
  // as thin, not a whole tile on each thread.
  const size_t tile_samples = size_t{std::min<uint32_t>(TILE_SIZE, y1 - y0)} * TILE_SIZE * 3;
  tbb::enumerable_thread_specific<std::vector<uint16_t>> tiles(
      [tile_samples] { return std::vector<uint16_t>(tile_samples); });
  tbb::parallel_for(uint64_t{0}, columns * tile_rows, [&](uint64_t k) {
    const uint64_t j = first_column + k / tile_rows, i = first_tile_row + k % tile_rows;
    const TilePart part = tile_part(j, i, x0, x1, y0, y1);
    for (uint64_t r = part.y0; r < part.y1; ++r)
      std::fill_n(img.pixels.data() + ((r - y0) * img.width + (part.x0 - x0)) * 3, (part.x1 - part.x0) * 3,
                  uint16_t{0});
    auto copied =
        copy_tile_part(scan, level, part, {.x = x0, .y = y0, .stride = img.width, .pixels = img.pixels}, tiles.local());
    if (!copied.ok()) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(copied.error());
    }
  });
  if (failure) return fail(std::move(*failure));
  return img;
}

Result<std::vector<uint16_t>> read_scan_rect_rgb16(const ScanFile& scan, uint32_t level, uint32_t x, uint32_t y,
                                                   uint32_t width, uint32_t height) {
  std::vector<uint16_t> out(size_t{width} * height * 3, 0);
  if (level >= SCAN_LEVELS) return out;
  const uint64_t y1 = std::min<uint64_t>(uint64_t{y} + height, scan.layout->height() >> level);
  const uint64_t x1 = uint64_t{x} + width;
  if (y1 <= y || width == 0) return out;
  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (uint64_t j = x / TILE_SIZE; j < (x1 + TILE_SIZE - 1) / TILE_SIZE; ++j) {
    // Columns past the level's index are never written: black.
    if (j >= scan.layout->levels[level].column_capacity) break;
    for (uint64_t i = y / TILE_SIZE; i < (y1 + TILE_SIZE - 1) / TILE_SIZE; ++i) {
      OSTREL_TRY(copy_tile_part(scan, level, tile_part(j, i, x, x1, y, y1),
                                {.x = x, .y = y, .stride = width, .pixels = out}, tile));
    }
  }
  return out;
}

}  // namespace ostrel::pipeline
