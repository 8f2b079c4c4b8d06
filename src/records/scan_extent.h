// The size of a roll's scan, in level-0 pixels, which every other file of
// the roll (the raw infrared channel, the heat maps) is checked against
// before its header is trusted with a size: none of them may describe more
// than the scan it belongs to.
#pragma once

#include <cstdint>

namespace ostrel::records {

struct ScanExtent {
  uint32_t columns = 0;  // along the roll
  uint32_t rows = 0;     // across it: the roll's height
};

// The largest scan a scan file holds: its tile index reserves 8192 tile
// columns of 512 px along the roll, and a roll is at most 4,194,304 px high.
// The scan file's own constants are checked against these where it is
// defined.
inline constexpr ScanExtent LARGEST_SCAN{4'194'304, 4'194'304};

// A scan ended by the automatic stop has its file cut at the last frame,
// while its infrared channel and the heat maps made from it keep every
// column the scanner ran past that end before it stopped: the 20,000
// columns of bare film the stop waits for, its countdown and a detection
// behind, well inside this.
inline constexpr uint32_t COLUMNS_SCANNED_PAST_THE_END = 65'536;

// How many columns a roll's other files may describe: its scan's and the
// film run past an automatic stop's end, never more than a scan file holds.
constexpr uint32_t columns_other_files_may_cover(const ScanExtent& roll) {
  const uint64_t columns = uint64_t{roll.columns} + COLUMNS_SCANNED_PAST_THE_END;
  return columns < LARGEST_SCAN.columns ? static_cast<uint32_t>(columns) : LARGEST_SCAN.columns;
}

}  // namespace ostrel::records
