// The patch fill's search for a tile's source: over shifts of up to 64
// pixels (see `tile_search_reach`), the clean place whose surroundings
// match the tile's band best.
// The buffers it needs are kept by the caller from search to search.
#pragma once

#include "defects/pair_screen.h"
#include "defects/patch_fill.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

// A search's area as one plane of floats a channel, padded so that the
// eight lanes of the last shift of a row stay inside it; index (y − y0) ·
// (x1 − x0) + (x − x0) holds window pixel (x, y) of the area.
struct ScreenPlanes {
  std::vector<float> samples;
  size_t plane = 0;  // floats a plane
};

// The part of a window that a tile's search reads (end exclusive): the
// tile's box moved by every shift within reach, and the seven columns past
// the last shift of a row that the eight lanes of its last group read
// (those lanes' results are dropped). The solve reads inside it too.
struct SearchArea {
  size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
SearchArea tile_search_area(const FillWindow& window, const FillTile& tile);

// Buffers of a search kept from one search to the next: zero-filling and
// faulting in a window's worth of them for every dust speck cost more than
// the copying into them.
struct SearchBuffers {
  ScreenPlanes planes;
  PairPlanes pairs;
  std::vector<uint32_t> sat;
  // While set, the window's samples are still the bytes of this 8-bit RGB
  // picture, `whole_width` pixels a row (no tile of it is filled yet): its
  // searches then screen shifts on whole samples.
  const uint8_t* whole_rgb8 = nullptr;
  size_t whole_width = 0;
  // The source shift of the region's tile filled last: the film of a
  // scratch's next tile is often best matched by about the same shift.
  std::optional<PatchOffset> last_offset;
};

// The search over the pool when `fan_out`, else on the calling thread: the
// result is the same either way.
std::optional<PatchOffset> search_offset(const FillWindow& window, const FillTile& tile, std::span<const size_t> clean,
                                         bool fan_out, SearchBuffers& buffers);

}  // namespace ostrel::defects
