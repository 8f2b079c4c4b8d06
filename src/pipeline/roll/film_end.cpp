/*
 * Finds where the light stops in the last strip written at level 0, and carries that end up the
 * pyramid by applying the reach of a halving once per level.
 */
#include "pipeline/roll/film_end.h"

#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_writer_halve.h"

#include <algorithm>

namespace ostrel::pipeline {

Result<uint32_t> scanned_film_end(int fd, const ScanLayout& layout, uint32_t frontier) {
  if (frontier == 0 || layout.levels.empty()) return frontier;
  const uint32_t last = (frontier - 1) / TILE_SIZE;
  const LevelLayout& level0 = layout.levels[0];
  if (last >= level0.column_capacity) return frontier;
  // The profile skips unwritten tiles, so a strip with none written would read as black and be cut
  // off as if it held no film.
  for (uint32_t y = 0; y < level0.tile_rows; ++y)
    if (layout.tile_offset(0, last, y) == 0) return frontier;
  const std::vector<float> profile = OSTREL_TRY(read_column_profile(fd, layout, 1, 0, last));
  size_t end = std::min<size_t>(profile.size(), frontier - uint64_t{last} * TILE_SIZE);
  while (end > 0 && !(profile[end - 1] > NO_LIGHT)) --end;
  return static_cast<uint32_t>(uint64_t{last} * TILE_SIZE + end);
}

uint64_t film_columns_at_level(uint32_t film_end, uint32_t frontier, uint32_t level) {
  const uint32_t shift = std::min(level, SCAN_LEVELS - 1);
  if (film_end >= frontier) return (uint64_t{frontier} + (uint64_t{1} << shift) - 1) >> shift;
  uint64_t clean = film_end;
  // Column k stays when 2k + HALVING_REACH < clean: were the reach 2, 9 columns would leave 4, as
  // k = 3 reaches column 8.
  for (uint32_t k = 0; k < shift; ++k) clean = clean > HALVING_REACH ? (clean - HALVING_REACH - 1) / 2 + 1 : 0;
  return clean;
}

}  // namespace ostrel::pipeline
