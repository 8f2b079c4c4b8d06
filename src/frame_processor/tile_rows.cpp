/*
 * Maps a frame to the columns of a level, reads its tile rows and holds the first error from
 * parallel readers. Callers get the span first, then read runs of rows that stay within one tile.
 */
#include "frame_processor/tile_rows.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::frame_processor {

FrameSpan frame_span(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level, float centre, float width) {
  level = std::min(level, pipeline::SCAN_LEVELS - 1);
  const float s = static_cast<float>(1u << level);
  FrameSpan span;
  // At level 2, centre 1000 and width 300 give 212.5 and 287.5, rounded to columns 213 to 288, if
  // the roll reaches that far.
  span.x0 = sat_cast<uint32_t>(std::round(std::max((centre - width / 2.0f) / s, 0.0f)));
  span.x1 = std::min(sat_cast<uint32_t>(std::round((centre + width / 2.0f) / s)), roll_width >> level);
  span.height = scan.layout->height() >> level;
  return span;
}

Result<void> read_tile_rows(const pipeline::ScanFile& scan, uint32_t level, uint64_t column, uint64_t y0, uint64_t y1,
                            uint16_t* rows) {
  const uint64_t row = y0 / pipeline::TILE_SIZE;
  const size_t bytes = (y1 - y0) * tile_row_bytes;
  auto got = pipeline::read_tile_bytes(scan.fd->get(), *scan.layout, level, column, row,
                                       (y0 - row * pipeline::TILE_SIZE) * tile_row_bytes, bytes, rows);
  if (!got.ok()) return fail_fmt("Could not read {}: {}", scan.path.string(), got.error().message);
  const size_t read = got.value();
  // Callers reuse the buffer between bands, so after a short read the tail would still show an
  // earlier band's pixels.
  std::memset(reinterpret_cast<unsigned char*>(rows) + read, 0, bytes - read);
  return {};
}

void FirstFailure::keep(Error error) {
  const std::lock_guard lock(mutex_);
  if (!error_) error_ = std::move(error);
  failed_ = true;
}

bool FirstFailure::failed() const { return failed_; }

std::optional<Error> FirstFailure::take() {
  const std::lock_guard lock(mutex_);
  return std::move(error_);
}

}  // namespace ostrel::frame_processor
