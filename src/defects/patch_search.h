// The patch fill's search for a tile's source: over shifts of up to 64
// pixels, the clean place whose surroundings match the tile's band best.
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

// The window as one plane of floats a channel, padded so that the eight
// lanes of the last shift of a row stay inside it.
struct ScreenPlanes {
  std::vector<float> samples;
  size_t plane = 0;  // floats a plane
};

// Buffers of a search kept from one search to the next: zero-filling and
// faulting in a window's worth of them for every dust speck cost more than
// the copying into them.
struct SearchBuffers {
  ScreenPlanes planes;
  PairPlanes pairs;  // made by the caller with an 8-bit window, until a tile of it is filled
  std::vector<uint32_t> sat;
};

// The search over the pool when `fan_out`, else on the calling thread: the
// result is the same either way.
std::optional<PatchOffset> search_offset(const FillWindow& window, const FillTile& tile, std::span<const size_t> clean,
                                         bool fan_out, SearchBuffers& buffers);

}  // namespace ostrel::defects
