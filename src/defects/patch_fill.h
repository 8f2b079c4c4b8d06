// Patch fill: repairs the masked pixels of a picture from the film around
// them.
//
// The mask is cut into 8-connected regions; each region is worked in a
// window around it; regions wider or higher than 32 pixels are cut into
// tiles of 24. Tiles are filled best-surrounded first: a search over shifts
// of up to 64 pixels (8 past the narrow side of a tile's box) finds the
// clean place whose surroundings best match the tile's, and the tile takes
// that place's samples plus a smooth correction (a Laplace solve by
// red-black over-relaxation) that meets the tile's border. Without a source
// the correction alone interpolates the border.
//
// Pictures are interleaved, row-major, without gaps: 8-bit with 3 channels
// or 16-bit with 1 to 4. Regions far enough apart, the tiles of a region
// far enough apart, and the rows of a search spread over the oneTBB pool;
// the result is that of one region, tile and shift after another, whatever
// the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

// One 8-connected region of the working mask: its pixel indices
// (y · width + x) in discovery order and its box (end exclusive).
struct MaskRegion {
  std::vector<size_t> cells;
  size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A region's box widened by the search margin, as floats (raw sample
// values, not scaled) and the working mask (1 = still to fill).
struct FillWindow {
  size_t x0 = 0, y0 = 0;  // top-left corner in the picture
  size_t width = 0, height = 0;
  size_t channels = 0;
  std::vector<float> samples;  // width · height · channels
  std::vector<uint8_t> mask;   // width · height
};

// A tile's pixels as window indices and its box in window coordinates: the
// bounding box of its pixels widened by the band width, clamped to the window.
struct FillTile {
  std::vector<size_t> cells;
  size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The band of a tile's box within 6 pixels of a tile pixel (a 13 × 13
// square around each), tile pixels excluded: `clean` lists the band pixels
// not masked in the window (row-major), `total` counts all band pixels.
struct ContextBand {
  std::vector<size_t> clean;
  size_t total = 0;
};

struct PatchOffset {
  int64_t dx = 0;
  int64_t dy = 0;
  bool operator==(const PatchOffset&) const = default;
};

// The 8-connected regions of a 0/1 mask, in the row-major order of their
// first pixel.
std::vector<MaskRegion> find_mask_regions(std::span<const uint8_t> working_mask, size_t width, size_t height);

// The region's tiles: one when neither side exceeds 32 pixels, else cells of
// 24 × 24 in tile-number order, empty ones dropped.
std::vector<FillTile> region_tiles(const MaskRegion& region, size_t picture_width, const FillWindow& window);

ContextBand tile_context_band(const FillTile& tile, const FillWindow& window);

// How far a tile's source is searched, in pixels each way: the narrow side
// of its box, which any clean place must at least clear, plus 8, at most
// 64. A speck or a thin scratch finds film like its own close by; searching
// as far around a small tile as around a large one only costs time.
size_t tile_search_reach(const FillTile& tile);

// The shift of the tile's box to a wholly clean place whose `clean` band
// pixels match the tile's best; ties go to the smaller dy, then dx.
std::optional<PatchOffset> search_patch_offset(const FillWindow& window, const FillTile& tile,
                                               std::span<const size_t> clean);

// Fills the tile's pixels in the window from the source place (or from the
// border alone without an offset).
void solve_tile_fill(FillWindow& window, const FillTile& tile, std::optional<PatchOffset> offset);
// The same with the window's largest sample (as `window_largest_sample`
// gives it) known already.
void solve_tile_fill(FillWindow& window, const FillTile& tile, std::optional<PatchOffset> offset, float largest);

// The solve's tolerance is relative to the window's largest sample, taken
// from every 97th value of its interleaved samples and at least 1.
inline constexpr size_t kLargestStride = 97;
float window_largest_sample(const FillWindow& window);

// Fills in place every pixel whose mask byte is non-zero. False, with the
// picture untouched and a WARN, when the sizes do not fit: width or height
// 0, a picture that is not width · height · channels samples, a mask that is
// not width · height bytes, or (16-bit) channels outside 1 to 4.
[[nodiscard]] bool patchfill_defects(std::span<uint8_t> picture, size_t width, size_t height,
                                     std::span<const uint8_t> mask);
// The 8-bit fill of a copy of `picture` into `copy` (of the same length):
// the picture is copied on the pool while the mask's regions are found and
// counted, and the copy is filled when `fill_when` holds for the number of
// marked pixels. Returns that number; none, with a WARN and `copy`
// untouched, when the sizes do not fit.
[[nodiscard]] std::optional<size_t> patchfill_copy(std::span<const uint8_t> picture, std::span<uint8_t> copy,
                                                   size_t width, size_t height, std::span<const uint8_t> mask,
                                                   const std::function<bool(size_t marked)>& fill_when);
[[nodiscard]] bool patchfill_defects(std::span<uint16_t> picture, size_t width, size_t height, size_t channels,
                                     std::span<const uint8_t> mask);

}  // namespace ostrel::defects
