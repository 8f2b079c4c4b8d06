#include "defects/patch_fill.h"

#include "base/log.h"
#include "base/pixel_buffer_allocator.h"
#include "defects/log_target.h"
#include "defects/mask_bits.h"
#include "defects/pair_screen.h"
#include "defects/patch_search.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <type_traits>

namespace ostrel::defects {

namespace {

constexpr size_t kWindowMargin = 71;  // holds every shifted tile box (64 + 6) with one to spare
constexpr size_t kBand = 6;           // the context band around a tile
constexpr size_t kSingleTileMax = 32;
constexpr size_t kTileSide = 24;
constexpr size_t kMinCleanForSearch = 5;  // at most this many clean band pixels: no search

// --- Tiles of a region -------------------------------------------------------

// The bounding box (end exclusive) of row-major indices into a plane.
struct CellBox {
  size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;
};

CellBox cells_box(std::span<const size_t> cells, size_t width) {
  CellBox box;
  for (size_t idx : cells) {
    const size_t x = idx % width, y = idx / width;
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x + 1);
    box.y1 = std::max(box.y1, y + 1);
  }
  return box;
}

}  // namespace

// Cells keep the region's order and become window indices.
std::vector<FillTile> region_tiles(const MaskRegion& region, size_t picture_width, const FillWindow& window) {
  const size_t w = region.x1 - region.x0, h = region.y1 - region.y0;
  const bool single = std::max(w, h) <= kSingleTileMax;
  const size_t across = single ? 1 : (w + kTileSide - 1) / kTileSide;
  const size_t down = single ? 1 : (h + kTileSide - 1) / kTileSide;
  std::vector<FillTile> tiles(across * down);
  for (size_t cell : region.cells) {
    const size_t x = cell % picture_width, y = cell / picture_width;
    const size_t number = single ? 0 : ((y - region.y0) / kTileSide) * across + (x - region.x0) / kTileSide;
    tiles[number].cells.push_back((y - window.y0) * window.width + (x - window.x0));
  }
  std::erase_if(tiles, [](const FillTile& t) { return t.cells.empty(); });
  for (FillTile& t : tiles) {
    const CellBox box = cells_box(t.cells, window.width);
    t.x0 = box.x0 > kBand ? box.x0 - kBand : 0;
    t.y0 = box.y0 > kBand ? box.y0 - kBand : 0;
    t.x1 = std::min(box.x1 + kBand, window.width);
    t.y1 = std::min(box.y1 + kBand, window.height);
  }
  return tiles;
}

size_t tile_search_reach(const FillTile& tile) {
  constexpr size_t kReachBeyond = 8, kReachMost = 64;
  return std::min(std::min(tile.x1 - tile.x0, tile.y1 - tile.y0) + kReachBeyond, kReachMost);
}

namespace {

bool boxes_overlap(const CellBox& a, const CellBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

float band_score(const ContextBand& band) {
  return static_cast<float>(band.clean.size()) / static_cast<float>(std::max<size_t>(band.total, 1));
}

// The tiles of a region in the order they are filled, each with its
// context band as it is when its turn comes. The order follows from the
// mask alone (best-surrounded first, the filled tiles counting as clean),
// so it is found before any sample is filled.
struct TileOrder {
  std::vector<FillTile> tiles;
  std::vector<ContextBand> bands;
};

// Leaves the window's mask as it found it.
TileOrder order_tiles(FillWindow& window, std::vector<FillTile> tiles) {
  TileOrder order;
  std::vector<ContextBand> bands;
  std::vector<float> scores;
  for (const FillTile& t : tiles) {
    bands.push_back(tile_context_band(t, window));
    scores.push_back(band_score(bands.back()));
  }
  while (!tiles.empty()) {
    size_t pick = 0;
    float pick_score = -1.0f;
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (scores[i] > pick_score) {
        pick = i;
        pick_score = scores[i];
      }
    }
    order.tiles.push_back(std::move(tiles[pick]));
    order.bands.push_back(std::move(bands[pick]));
    tiles.erase(tiles.begin() + static_cast<ptrdiff_t>(pick));
    bands.erase(bands.begin() + static_cast<ptrdiff_t>(pick));
    scores.erase(scores.begin() + static_cast<ptrdiff_t>(pick));

    // The tile's pixels count as clean from now on; only the bands of tiles
    // whose box holds one of them change.
    const FillTile& tile = order.tiles.back();
    for (size_t idx : tile.cells) window.mask[idx] = 0;
    const CellBox changed = cells_box(tile.cells, window.width);
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (!boxes_overlap(CellBox{tiles[i].x0, tiles[i].y0, tiles[i].x1, tiles[i].y1}, changed)) continue;
      bands[i] = tile_context_band(tiles[i], window);
      scores[i] = band_score(bands[i]);
    }
  }
  for (const FillTile& t : order.tiles) {
    for (size_t idx : t.cells) window.mask[idx] = 1;
  }
  return order;
}

// The window's largest sample as the solve takes it (see
// `window_largest_sample`) when each tile's turn comes: only the samples
// of the region's own pixels change, so the largest of the others is found
// once, from the picture the window is copied from (only the part of the
// window that the searches read is copied), and each tile's own few are
// looked at before and after it is filled.
class LargestSample {
 public:
  template <class T>
  LargestSample(std::span<const T> picture, size_t picture_width, const FillWindow& window,
                std::span<const FillTile> tiles) {
    const size_t ch = window.channels;
    std::vector<size_t> changing;
    for (const FillTile& t : tiles) {
      tracked_.emplace_back();
      for (size_t idx : t.cells) {
        for (size_t c = 0; c < ch; ++c) {
          if ((idx * ch + c) % kLargestStride == 0) tracked_.back().push_back(idx * ch + c);
        }
      }
      changing.insert(changing.end(), tracked_.back().begin(), tracked_.back().end());
    }
    std::sort(changing.begin(), changing.end());
    auto next = changing.begin();
    const size_t samples = window.width * window.height * ch;
    for (size_t i = 0; i < samples; i += kLargestStride) {
      if (next != changing.end() && *next == i) {
        ++next;
        continue;
      }
      const size_t pixel = i / ch, x = pixel % window.width, y = pixel / window.width;
      const T sample = picture[((window.y0 + y) * picture_width + window.x0 + x) * ch + i % ch];
      fixed_ = std::max(fixed_, static_cast<float>(sample));
    }
    // Before any tile is filled: the largest of each tile's own and of those
    // of all tiles from it on.
    unfilled_from_.assign(tiles.size() + 1, fixed_);
    for (size_t t = tiles.size(); t-- > 0;) unfilled_from_[t] = std::max(unfilled_from_[t + 1], tile_max(window, t));
  }
  // Tile t's own tracked samples, as the window holds them now.
  float tile_max(const FillWindow& window, size_t t) const {
    float largest = 0.0f;
    for (size_t i : tracked_[t]) largest = std::max(largest, window.samples[i]);
    return largest;
  }
  // The largest sample when tile t's turn comes, given the largest of the
  // tiles filled before it, as they were left.
  float at_turn(size_t t, float filled_before) const { return std::max(unfilled_from_[t], filled_before); }

 private:
  float fixed_ = 1.0f;
  std::vector<std::vector<size_t>> tracked_;  // per tile, in the order of filling
  std::vector<float> unfilled_from_;
};

// Whether a search should spread over the pool, asked afresh for each: a
// long scratch's tiles follow each other, and once the specks around it
// are done its searches may take every thread.
using FanOut = std::function<bool()>;

// Searches and solves one tile; its pixels count as clean from then on.
void fill_tile(FillWindow& window, const FillTile& tile, const ContextBand& band, float largest, bool fan_out,
               SearchBuffers& buffers) {
  std::optional<PatchOffset> offset;
  if (band.clean.size() > kMinCleanForSearch) offset = search_offset(window, tile, band.clean, fan_out, buffers);
  solve_tile_fill(window, tile, offset, largest);
  buffers.whole_rgb8 = nullptr;  // the filled samples are not whole any more
  if (offset) buffers.last_offset = offset;
  for (size_t idx : tile.cells) window.mask[idx] = 0;
}

// One tile after another, in their order: the readable form, and what is
// done when filling them side by side does not pay or did not hold.
void fill_tiles_in_turn(FillWindow& window, const TileOrder& order, const LargestSample& largest,
                        const FanOut& fan_out, SearchBuffers& buffers) {
  float filled = 0.0f;
  for (size_t t = 0; t < order.tiles.size(); ++t) {
    fill_tile(window, order.tiles[t], order.bands[t], largest.at_turn(t, filled), fan_out(), buffers);
    filled = std::max(filled, largest.tile_max(window, t));
  }
}

// The part of the window a tile reads, for deciding which tiles may be
// filled side by side: its search's area, and where that area reaches the
// window's right edge, the first columns of the rows below, which the last
// block of a sum may read past a row's end (its result unused).
std::array<CellBox, 2> tile_reads(const FillWindow& window, const FillTile& tile) {
  const SearchArea area = tile_search_area(window, tile);
  const CellBox wrapped = area.x1 == window.width ? CellBox{0, area.y0 + 1, 4, area.y1 + 1} : CellBox{0, 0, 0, 0};
  return {CellBox{area.x0, area.y0, area.x1, area.y1}, wrapped};
}

// Tiles side by side where they touch nothing the others read, each when
// the earlier tiles it depends on are done: a tile depends on an earlier
// one when either's pixels lie where the other reads. Each tile takes as
// its largest sample the one before any tile is filled; when a filled
// sample turns out larger than that at a later tile's turn (rare: larger
// than all the film around), the window is made again by `reload` and
// filled in turn.
template <class Reload>
void fill_tiles_side_by_side(FillWindow& window, const TileOrder& order, const LargestSample& largest,
                             const FanOut& fan_out, SearchBuffers& buffers, Reload&& reload) {
  const size_t n = order.tiles.size();
  std::vector<CellBox> pixels(n);
  std::vector<std::array<CellBox, 2>> reads(n);
  for (size_t t = 0; t < n; ++t) {
    pixels[t] = cells_box(order.tiles[t].cells, window.width);
    reads[t] = tile_reads(window, order.tiles[t]);
  }
  const auto meets = [&](size_t a, size_t b) {
    return boxes_overlap(pixels[a], reads[b][0]) || boxes_overlap(pixels[a], reads[b][1]);
  };
  std::vector<uint32_t> waits_for(n, 0);
  std::vector<std::vector<uint32_t>> release(n);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < j; ++i) {
      if (meets(i, j) || meets(j, i)) {
        ++waits_for[j];
        release[i].push_back(static_cast<uint32_t>(j));
      }
    }
  }
  std::vector<std::atomic<uint32_t>> waiting(n);
  for (size_t t = 0; t < n; ++t) waiting[t].store(waits_for[t], std::memory_order_relaxed);
  std::vector<float> filled_max(n, 0.0f);
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<SearchBuffers>> spare;
  tbb::task_group tasks;
  std::function<void(uint32_t)> fill = [&](uint32_t t) {
    std::unique_ptr<SearchBuffers> own;
    {
      const std::lock_guard lock(spare_mutex);
      if (!spare.empty()) {
        own = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!own) own = std::make_unique<SearchBuffers>();
    // A tile that waits for none reads only samples as the picture has them.
    own->whole_rgb8 = waits_for[t] == 0 ? buffers.whole_rgb8 : nullptr;
    own->whole_width = buffers.whole_width;
    fill_tile(window, order.tiles[t], order.bands[t], largest.at_turn(t, 0.0f), fan_out(), *own);
    filled_max[t] = largest.tile_max(window, t);
    {
      const std::lock_guard lock(spare_mutex);
      spare.push_back(std::move(own));
    }
    for (const uint32_t next : release[t]) {
      if (waiting[next].fetch_sub(1, std::memory_order_acq_rel) == 1) tasks.run([&fill, next] { fill(next); });
    }
  };
  // Isolated: while it waits, this thread takes on only this region's
  // tiles, not another region that would hold them up.
  tbb::this_task_arena::isolate([&] {
    for (size_t t = 0; t < n; ++t) {
      if (waits_for[t] == 0) tasks.run([&fill, t] { fill(static_cast<uint32_t>(t)); });
    }
    tasks.wait();
  });

  float filled = 0.0f;
  for (size_t t = 0; t < n; ++t) {
    if (largest.at_turn(t, filled) != largest.at_turn(t, 0.0f)) {
      reload();
      fill_tiles_in_turn(window, order, largest, fan_out, buffers);
      return;
    }
    filled = std::max(filled, filled_max[t]);
  }
}

// Fills one region's window tile by tile, best-surrounded first; tiles far
// enough apart side by side.
template <class Reload>
void fill_window(FillWindow& window, const TileOrder& order, const LargestSample& largest, const FanOut& fan_out,
                 SearchBuffers& buffers, Reload&& reload) {
  // Few tiles gain nothing side by side; very many would take long to order.
  constexpr size_t kSideBySideFrom = 8, kSideBySideUpTo = 4096;
  if (order.tiles.size() >= kSideBySideFrom && order.tiles.size() <= kSideBySideUpTo) {
    fill_tiles_side_by_side(window, order, largest, fan_out, buffers, reload);
  } else {
    fill_tiles_in_turn(window, order, largest, fan_out, buffers);
  }
}

// A region's window: its box widened by the margin, clamped to the picture.
CellBox region_window(const MaskRegion& region, size_t width, size_t height) {
  return {region.x0 > kWindowMargin ? region.x0 - kWindowMargin : 0,
          region.y0 > kWindowMargin ? region.y0 - kWindowMargin : 0, std::min(region.x1 + kWindowMargin, width),
          std::min(region.y1 + kWindowMargin, height)};
}

// Which regions must wait for which, so that regions can be filled side by
// side with the result of filling them one after another in list order. A
// region reads only its window and writes only its own pixels; two regions
// depend on each other when either's box meets the other's window, and then
// the later one waits for the earlier. Regions that do not wait on each
// other touch nothing the other reads.
struct RegionOrder {
  std::vector<uint32_t> waits_for;             // earlier regions each waits for
  std::vector<std::vector<uint32_t>> release;  // later regions waiting for each
};

RegionOrder region_order(std::span<const MaskRegion> regions, size_t width, size_t height) {
  constexpr size_t kCell = 128;  // side of the grid that finds nearby regions
  const size_t across = (width + kCell - 1) / kCell, down = (height + kCell - 1) / kCell;
  std::vector<std::vector<uint32_t>> grid(across * down);  // regions whose window meets each cell
  std::vector<CellBox> windows(regions.size());
  std::vector<size_t> last_seen_by(regions.size(), SIZE_MAX);  // a region met in several cells counts once
  RegionOrder order{std::vector<uint32_t>(regions.size(), 0), std::vector<std::vector<uint32_t>>(regions.size())};
  for (size_t i = 0; i < regions.size(); ++i) {
    const MaskRegion& r = regions[i];
    windows[i] = region_window(r, width, height);
    const CellBox& win = windows[i];
    const CellBox box{r.x0, r.y0, r.x1, r.y1};
    for (size_t gy = win.y0 / kCell; gy <= (win.y1 - 1) / kCell; ++gy) {
      for (size_t gx = win.x0 / kCell; gx <= (win.x1 - 1) / kCell; ++gx) {
        for (const uint32_t j : grid[gy * across + gx]) {
          if (last_seen_by[j] == i) continue;
          last_seen_by[j] = i;
          const MaskRegion& o = regions[j];
          if (boxes_overlap(windows[j], box) || boxes_overlap(win, CellBox{o.x0, o.y0, o.x1, o.y1})) {
            ++order.waits_for[i];
            order.release[j].push_back(static_cast<uint32_t>(i));
          }
        }
      }
    }
    for (size_t gy = win.y0 / kCell; gy <= (win.y1 - 1) / kCell; ++gy) {
      for (size_t gx = win.x0 / kCell; gx <= (win.x1 - 1) / kCell; ++gx) {
        grid[gy * across + gx].push_back(static_cast<uint32_t>(i));
      }
    }
  }
  return order;
}

// Samples as floats, eight at a time in SSE2 registers (unsigned values,
// widened with zeros).
template <class T>
void widen_samples(const T* src, float* dst, size_t count) {
  const __m128i zero = _mm_setzero_si128();
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    __m128i wide;
    if constexpr (sizeof(T) == 1) {
      wide = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)), zero);
    } else {
      wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    }
    _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(wide, zero)));
    _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(wide, zero)));
  }
  for (; k < count; ++k) dst[k] = static_cast<float>(src[k]);
}

// A region's window and search buffers, handed from region to region.
// Regions filled side by side each take their own; a pool rather than one
// set a thread, as a thread waiting for a search's rows may meanwhile take
// on another region.
struct RegionScratch {
  FillWindow window;
  SearchBuffers search;
};

class ScratchPool {
 public:
  std::unique_ptr<RegionScratch> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
      }
    }
    return std::make_unique<RegionScratch>();
  }
  void give_back(std::unique_ptr<RegionScratch> scratch) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(scratch));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<RegionScratch>> free_;
};

// The window's part that its tiles' searches read: the rest of it is
// never looked at, and around a long scratch it is most of the window.
CellBox searched_part(const FillWindow& window, std::span<const FillTile> tiles) {
  CellBox part;
  for (const FillTile& t : tiles) {
    const SearchArea area = tile_search_area(window, t);
    part = {std::min(part.x0, area.x0), std::min(part.y0, area.y0), std::max(part.x1, area.x1),
            std::max(part.y1, area.y1)};
  }
  return part;
}

template <class T>
void fill_region(std::span<T> picture, size_t width, size_t height, size_t channels, std::span<const uint8_t> mask,
                 SharedPixelBits& filled, const MaskRegion& region, const FanOut& fan_out, RegionScratch& scratch) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  const CellBox win = region_window(region, width, height);
  FillWindow& window = scratch.window;
  window.x0 = win.x0;
  window.y0 = win.y0;
  window.width = win.x1 - win.x0;
  window.height = win.y1 - win.y0;
  window.channels = channels;
  // Growing only: what an earlier region left outside this one's searched
  // part is never read.
  if (window.samples.size() < window.width * window.height * channels) {
    window.samples.resize(window.width * window.height * channels);
  }
  if (window.mask.size() < window.width * window.height) window.mask.resize(window.width * window.height);
  std::vector<FillTile> tiles = region_tiles(region, width, window);
  const CellBox part = searched_part(window, tiles);
  const size_t part_width = part.x1 - part.x0;
  // The window's rows lie a frame row apart and are mostly not in any cache:
  // ask for the rows a few ahead while this one is converted.
  constexpr size_t kRowsAhead = 4;
  const auto prefetch_row = [&](size_t y) {
    const size_t row = (window.y0 + y) * width + window.x0 + part.x0;
    const auto* samples = reinterpret_cast<const char*>(picture.data() + row * channels);
    for (size_t b = 0; b < part_width * channels * sizeof(T); b += 64) __builtin_prefetch(samples + b);
    for (size_t b = 0; b < part_width; b += 64) __builtin_prefetch(mask.data() + row + b);
  };
  const auto load = [&] {
    for (size_t y = part.y0; y < std::min(part.y0 + kRowsAhead, part.y1); ++y) prefetch_row(y);
    for (size_t y = part.y0; y < part.y1; ++y) {
      if (y + kRowsAhead < part.y1) prefetch_row(y + kRowsAhead);
      const size_t row = (window.y0 + y) * width + window.x0 + part.x0;
      const size_t at = y * window.width + part.x0;
      widen_samples(picture.data() + row * channels, window.samples.data() + at * channels, part_width * channels);
      uint8_t* marks = window.mask.data() + at;
      std::memset(marks, 0, part_width);
      const uint8_t* marked = mask.data() + row;
      for (size_t x = next_marked(marked, 0, part_width); x < part_width;
           x = next_marked(marked, x + 1, part_width)) {
        marks[x] = filled.has(row + x) ? 0 : 1;
      }
    }
  };
  load();

  // An 8-bit window's first search screens shifts on its whole samples.
  const auto start_searches = [&] {
    scratch.search.last_offset.reset();
    scratch.search.whole_rgb8 = nullptr;
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (channels == 3) {
        scratch.search.whole_rgb8 = picture.data();
        scratch.search.whole_width = width;
      }
    }
  };
  start_searches();
  const TileOrder order = order_tiles(window, std::move(tiles));
  const LargestSample largest(std::span<const T>(picture), width, window, order.tiles);
  fill_window(window, order, largest, fan_out, scratch.search, [&] {
    load();
    start_searches();
  });

  for (size_t cell : region.cells) {
    const size_t x = cell % width, y = cell / width;
    const float* src = window.samples.data() + ((y - window.y0) * window.width + (x - window.x0)) * channels;
    T* dst = picture.data() + cell * channels;
    for (size_t c = 0; c < channels; ++c) {
      // Rounded half away from zero; a NaN cannot arise from finite samples.
      dst[c] = static_cast<T>(std::clamp(std::round(src[c]), 0.0f, kMax));
    }
    filled.add(cell);
  }
}

// The number of marked pixels, with the picture filled when `fill_when`
// (if given) holds for it; none when the regions are too many to order.
template <class T>
std::optional<size_t> fill_picture(std::span<T> picture, size_t width, size_t height, size_t channels,
                                   std::span<const uint8_t> mask, const std::function<void()>& bring_picture = {},
                                   const std::function<bool(size_t)>& fill_when = {}) {
  // Finding the regions reads only the mask: the picture may still be on
  // its way meanwhile.
  tbb::task_group bringing;
  if (bring_picture) bringing.run(bring_picture);
  const std::vector<MaskRegion> regions = find_mask_regions(mask, width, height);
  size_t marked = 0;
  for (const MaskRegion& region : regions) marked += region.cells.size();
  const bool too_many = regions.size() > UINT32_MAX;
  if (too_many || (fill_when && !fill_when(marked))) {
    bringing.wait();
    if (too_many) return std::nullopt;
    return marked;
  }
  SharedPixelBits filled(mask.size());  // the pixels already filled
  ScratchPool pool;
  RegionOrder order = region_order(regions, width, height);
  bringing.wait();
  std::vector<std::atomic<uint32_t>> waiting(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) waiting[i].store(order.waits_for[i], std::memory_order_relaxed);

  // Each region is a task, started once the regions it waits for are done.
  // While many regions are ready they keep every thread busy by themselves;
  // splitting each search over the pool as well then only adds the cost of
  // handing out its rows, so searches fan out only when few are ready.
  const auto many = 2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency());
  std::atomic<size_t> ready{0};
  tbb::task_group tasks;
  const FanOut fan_out = [&] { return ready.load(std::memory_order_relaxed) < many; };
  std::function<void(uint32_t)> fill = [&](uint32_t i) {
    auto scratch = pool.take();
    fill_region(picture, width, height, channels, mask, filled, regions[i], fan_out, *scratch);
    pool.give_back(std::move(scratch));
    for (const uint32_t next : order.release[i]) {
      if (waiting[next].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        ready.fetch_add(1, std::memory_order_relaxed);
        tasks.run([&fill, next] { fill(next); });
      }
    }
    ready.fetch_sub(1, std::memory_order_relaxed);
  };
  for (size_t i = 0; i < regions.size(); ++i) {
    if (order.waits_for[i] != 0) continue;
    ready.fetch_add(1, std::memory_order_relaxed);
    tasks.run([&fill, i] { fill(static_cast<uint32_t>(i)); });
  }
  tasks.wait();
  return marked;
}

bool sizes_fit(size_t samples, size_t width, size_t height, size_t channels, size_t mask_bytes) {
  if (width == 0 || height == 0) return false;
  if (width > SIZE_MAX / height || width * height > SIZE_MAX / channels) return false;
  return samples == width * height * channels && mask_bytes == width * height;
}

template <class T>
bool checked_fill(std::span<T> picture, size_t width, size_t height, size_t channels, std::span<const uint8_t> mask) {
  if (channels < 1 || channels > 4) {
    OSTREL_WARN(kLogTarget, "patch fill: pictures of {} channels cannot be filled; the picture is left as it was.",
                channels);
    return false;
  }
  if (!sizes_fit(picture.size(), width, height, channels, mask.size())) {
    OSTREL_WARN(kLogTarget,
                "patch fill: a picture of {} samples with a mask of {} bytes does not fit {} × {} pixels of {} "
                "channels; the picture is left as it was.",
                picture.size(), mask.size(), width, height, channels);
    return false;
  }
  return fill_picture(picture, width, height, channels, mask).has_value();
}

}  // namespace

ContextBand tile_context_band(const FillTile& tile, const FillWindow& window) {
  const size_t bw = tile.x1 - tile.x0, bh = tile.y1 - tile.y0;
  std::vector<uint8_t> marks(bw * bh, 0);
  for (size_t idx : tile.cells) marks[(idx / window.width - tile.y0) * bw + (idx % window.width - tile.x0)] = 1;

  // Dilate by 6 to the left and right, then the result by 6 up and down.
  std::vector<uint8_t> across(bw * bh, 0), square(bw * bh, 0);
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) {
      if (marks[y * bw + x] == 0) continue;
      const size_t lo = x > kBand ? x - kBand : 0, hi = std::min(x + kBand + 1, bw);
      std::fill(across.begin() + static_cast<ptrdiff_t>(y * bw + lo), across.begin() + static_cast<ptrdiff_t>(y * bw + hi), 1);
    }
  }
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) {
      if (across[y * bw + x] == 0) continue;
      const size_t lo = y > kBand ? y - kBand : 0, hi = std::min(y + kBand + 1, bh);
      for (size_t yy = lo; yy < hi; ++yy) square[yy * bw + x] = 1;
    }
  }

  ContextBand band;
  for (size_t y = 0; y < bh; ++y) {
    for (size_t x = 0; x < bw; ++x) {
      if (square[y * bw + x] == 0 || marks[y * bw + x] != 0) continue;
      ++band.total;
      const size_t idx = (tile.y0 + y) * window.width + tile.x0 + x;
      if (window.mask[idx] == 0) band.clean.push_back(idx);
    }
  }
  return band;
}

namespace {

// The sweeps of the over-relaxation, for a fixed channel count so that the
// per-channel loops unroll; the arithmetic and its order are those of the
// plain loop.
template <size_t C, class Neighbours>
void relax_tile(std::span<float> value, std::span<const float> g, std::span<const Neighbours> links,
                std::span<const size_t> order, float omega, size_t max_sweeps, float tolerance) {
  for (size_t sweep = 0; sweep < max_sweeps; ++sweep) {
    float biggest = 0.0f;
    for (size_t v : order) {
      const Neighbours& nb = links[v];
      if (nb.count == 0) continue;
      float mean[C] = {};
      for (uint8_t k = 0; k < nb.count; ++k) {
        const int32_t o = nb.of[k];
        const float* src = o >= 0 ? &value[static_cast<size_t>(o) * C] : &g[static_cast<size_t>(~o) * C];
#pragma GCC unroll 4
        for (size_t c = 0; c < C; ++c) mean[c] += src[c];
      }
#pragma GCC unroll 4
      for (size_t c = 0; c < C; ++c) {
        const float delta = (mean[c] / static_cast<float>(nb.count) - value[v * C + c]) * omega;
        value[v * C + c] += delta;
        biggest = std::max(biggest, std::fabs(delta));
      }
    }
    if (biggest < tolerance) break;
  }
}

}  // namespace

float window_largest_sample(const FillWindow& window) {
  float largest = 1.0f;
  for (size_t i = 0; i < window.samples.size(); i += kLargestStride) largest = std::max(largest, window.samples[i]);
  return largest;
}

void solve_tile_fill(FillWindow& window, const FillTile& tile, std::optional<PatchOffset> offset) {
  solve_tile_fill(window, tile, offset, window_largest_sample(window));
}

void solve_tile_fill(FillWindow& window, const FillTile& tile, std::optional<PatchOffset> offset, float largest) {
  const size_t ww = window.width, ch = window.channels;
  const size_t bw = tile.x1 - tile.x0;
  const ptrdiff_t shift = offset ? static_cast<ptrdiff_t>(offset->dy * static_cast<int64_t>(ww) + offset->dx) : 0;
  const auto at = [&](size_t idx, ptrdiff_t by) { return window.samples.data() + (static_cast<ptrdiff_t>(idx) + by) * static_cast<ptrdiff_t>(ch); };

  // Variable number of each tile pixel, by position in the tile's box.
  std::vector<int32_t> variable(bw * (tile.y1 - tile.y0), -1);
  const auto box_slot = [&](size_t idx) { return (idx / ww - tile.y0) * bw + (idx % ww - tile.x0); };
  for (size_t v = 0; v < tile.cells.size(); ++v) variable[box_slot(tile.cells[v])] = static_cast<int32_t>(v);

  // Neighbours left, right, up, down: a tile pixel couples (its variable
  // number), a clean pixel is border (~its border number), a masked one is
  // ignored. Border pixels are registered once.
  struct Neighbours {
    int32_t of[4];
    uint8_t count = 0;
  };
  std::vector<Neighbours> links(tile.cells.size());
  std::vector<size_t> border;
  std::vector<int32_t> border_id(variable.size(), -1);
  for (size_t v = 0; v < tile.cells.size(); ++v) {
    const size_t idx = tile.cells[v];
    const size_t x = idx % ww, y = idx / ww;
    const bool inside[4] = {x > 0, x + 1 < ww, y > 0, y + 1 < window.height};
    const ptrdiff_t step[4] = {-1, 1, -static_cast<ptrdiff_t>(ww), static_cast<ptrdiff_t>(ww)};
    for (int k = 0; k < 4; ++k) {
      if (!inside[k]) continue;
      const auto n = static_cast<size_t>(static_cast<ptrdiff_t>(idx) + step[k]);
      const size_t slot = box_slot(n);
      if (variable[slot] >= 0) {
        links[v].of[links[v].count++] = variable[slot];
      } else if (window.mask[n] == 0) {
        if (border_id[slot] < 0) {
          border_id[slot] = static_cast<int32_t>(border.size());
          border.push_back(n);
        }
        links[v].of[links[v].count++] = ~border_id[slot];
      }
    }
  }

  // Border values: the sample minus the source's sample, so the solve
  // yields the correction that makes the copied place meet the border.
  std::vector<float> g(border.size() * ch);
  for (size_t b = 0; b < border.size(); ++b) {
    for (size_t c = 0; c < ch; ++c) g[b * ch + c] = at(border[b], 0)[c] - (offset ? at(border[b], shift)[c] : 0.0f);
  }
  std::vector<float> start(ch, 0.0f);
  if (!border.empty()) {
    for (size_t c = 0; c < ch; ++c) {
      float sum = 0.0f;
      for (size_t b = 0; b < border.size(); ++b) sum += g[b * ch + c];
      start[c] = sum / static_cast<float>(border.size());
    }
  }
  std::vector<float> value(tile.cells.size() * ch);
  for (size_t v = 0; v < tile.cells.size(); ++v) std::copy(start.begin(), start.end(), value.begin() + static_cast<ptrdiff_t>(v * ch));

  // Red-black order: pixels whose row and column have equal parity first.
  std::vector<size_t> order;
  order.reserve(tile.cells.size());
  for (int parity = 0; parity < 2; ++parity) {
    for (size_t v = 0; v < tile.cells.size(); ++v) {
      const size_t idx = tile.cells[v];
      if ((((idx / ww) ^ (idx % ww)) & 1u) == static_cast<size_t>(parity)) order.push_back(v);
    }
  }
  // The optimal over-relaxation factor for a grid of side h, and a tolerance
  // relative to the largest sample (estimated from every 97th value of the
  // window) so that 8-bit and 16-bit pictures converge alike.
  const size_t side = std::max(tile.x1 - tile.x0, tile.y1 - tile.y0);
  const size_t h = side > 12 ? side - 12 : 1;
  const float omega = 2.0f / (1.0f + std::sin(std::numbers::pi_v<float> / static_cast<float>(h + 1)));
  const size_t max_sweeps = 12 * h + 60;
  const float tolerance = 2e-5f * largest;

  switch (ch) {
    case 1: relax_tile<1, Neighbours>(value, g, links, order, omega, max_sweeps, tolerance); break;
    case 2: relax_tile<2, Neighbours>(value, g, links, order, omega, max_sweeps, tolerance); break;
    case 3: relax_tile<3, Neighbours>(value, g, links, order, omega, max_sweeps, tolerance); break;
    default: relax_tile<4, Neighbours>(value, g, links, order, omega, max_sweeps, tolerance); break;
  }

  if (border.empty() && !offset) return;  // nothing around it is known yet
  for (size_t v = 0; v < tile.cells.size(); ++v) {
    float* dst = at(tile.cells[v], 0);
    for (size_t c = 0; c < ch; ++c) dst[c] = value[v * ch + c] + (offset ? at(tile.cells[v], shift)[c] : 0.0f);
  }
}

bool patchfill_defects(std::span<uint8_t> picture, size_t width, size_t height, std::span<const uint8_t> mask) {
  return checked_fill(picture, width, height, 3, mask);
}

std::optional<size_t> patchfill_copy(std::span<const uint8_t> picture, std::span<uint8_t> copy, size_t width,
                                     size_t height, std::span<const uint8_t> mask,
                                     const std::function<bool(size_t)>& fill_when) {
  if (copy.size() != picture.size() || !sizes_fit(picture.size(), width, height, 3, mask.size())) {
    OSTREL_WARN(kLogTarget,
                "patch fill: a picture of {} bytes (copy {}) with a mask of {} bytes does not fit {} × {} RGB "
                "pixels; nothing is filled.",
                picture.size(), copy.size(), mask.size(), width, height);
    return std::nullopt;
  }
  const auto bring = [&] {
    constexpr size_t kChunk = HUGE_PAGE_BYTES;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (picture.size() + kChunk - 1) / kChunk),
                      [&](const tbb::blocked_range<size_t>& chunks) {
                        const size_t from = chunks.begin() * kChunk;
                        const size_t to = std::min(chunks.end() * kChunk, picture.size());
                        std::memcpy(copy.data() + from, picture.data() + from, to - from);
                      });
  };
  return fill_picture(copy, width, height, 3, mask, bring, fill_when);
}

bool patchfill_defects(std::span<uint16_t> picture, size_t width, size_t height, size_t channels,
                       std::span<const uint8_t> mask) {
  return checked_fill(picture, width, height, channels, mask);
}

}  // namespace ostrel::defects
