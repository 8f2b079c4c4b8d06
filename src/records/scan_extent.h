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

}  // namespace ostrel::records
