// Screening eight shifts at once on whole samples. While a window holds an
// 8-bit picture's own samples (before a tile of it is filled), a difference
// fits 16 bits and its square and the sums fit 32 bits exactly, so two
// pixels of a row share one 32-bit lane and one multiply-add gives both
// squares.
#pragma once

#include "defects/patch_fill.h"
#include "defects/shared_lowest.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::defects {

// An RGB window as one plane of 32-bit words a channel: word x holds the
// sample of pixel x in its low half and that of pixel x + 1 of the same row
// in its high half (0 past the row's end). Padded so that the eight lanes
// of the last shift of a row stay inside it.
struct PairPlanes {
  std::vector<uint32_t> words;
  size_t plane = 0;      // words a plane
  bool current = false;  // the words hold the window's present samples
};

// The template: clean pixels whose right neighbour is clean too, as pairs,
// then the others one by one, each part in a spread-out order.
struct PairTemplate {
  std::vector<uint32_t> at;      // window index of an entry's (first) pixel
  std::vector<uint32_t> values;  // an entry's template samples, one word a channel
  size_t pairs = 0;              // entries before this one are pairs
};

// Whether this processor runs the screen (AVX2).
bool pair_screen_available();

// Whether a template of `pixels` RGB pixels keeps its sums of squares
// within 32 bits.
bool pair_screen_fits(size_t pixels);

// The words of a window of an 8-bit RGB picture (or of the part of one
// that a search reads), from the picture's bytes: `window_width` ×
// `window_height` pixels from (`x0`, `y0`) of a picture `picture_width`
// pixels wide. Marks `out` current; false, leaving it not
// current, when the processor lacks the screen or the window is too large
// for 32-bit indices.
bool fill_pair_planes_rgb8(const uint8_t* picture, size_t picture_width, size_t x0, size_t y0, size_t window_width,
                           size_t window_height, PairPlanes& out);

// The template of an RGB window whose samples are whole (the words are
// current); `clean` in row-major order.
PairTemplate pair_template(const FillWindow& window, std::span<const size_t> clean);

// Screens groups of eight shifts of one row, from group `from` on: group g
// starts at shift `first_offset` + 8 g, and bit k of `keep[g]` is set while
// its shift k may still win against the lowest cost, by the same bound as
// the float screen. Bits are only ever cleared. Returns the first screened
// group with a shift left, or `keep.size()`. Needs current words and
// `pair_screen_fits(n)`.
size_t screen_pairs_row(const PairPlanes& planes, const PairTemplate& tmpl, ptrdiff_t first_offset,
                        std::span<uint32_t> keep, size_t from, float n, const SharedLowest& lowest);

// The items in golden-ratio steps, so that every prefix of the order
// samples the whole band.
std::vector<size_t> spread_order(std::span<const size_t> items);

}  // namespace ostrel::defects
