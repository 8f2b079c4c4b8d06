// What the frame processor's readers share: the level columns a frame
// covers, as the 16-bit column reader takes them, and the reading of a run
// of rows of one tile.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_file.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ostrel::frame_processor {

// The level columns [x0, x1) of the frame of `width` level-0 columns centred
// on `centre`, clipped to column 0 and to the roll's width at that level,
// and the level's height.
struct FrameSpan {
  uint32_t x0 = 0, x1 = 0, height = 0;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
};
FrameSpan frame_span(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level, float centre, float width);

// The bytes of one row of a tile.
inline constexpr uint64_t tile_row_bytes = uint64_t{pipeline::TILE_SIZE} * 3 * sizeof(uint16_t);

// Rows [y0, y1) of the level, all within tile row y0 / TILE_SIZE, of tile
// column `column`, into `rows` (TILE_SIZE pixels a row). An absent tile, and
// what lies past the end of the file, reads as black.
// Error: "Could not read {path}: {reason}".
Result<void> read_tile_rows(const pipeline::ScanFile& scan, uint32_t level, uint64_t column, uint64_t y0, uint64_t y1,
                            uint16_t* rows);

// The first error of work spread over the pool; the rest is dropped.
class FirstFailure {
 public:
  void keep(Error error);
  bool failed() const;
  std::optional<Error> take();

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::optional<Error> error_;
};

}  // namespace ostrel::frame_processor
