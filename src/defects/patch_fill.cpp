#include "defects/patch_fill.h"

#include "base/log.h"
#include "defects/log_target.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>

namespace ostrel::defects {

namespace {

constexpr size_t kWindowMargin = 71;  // holds every shifted tile box (64 + 6) with one to spare
constexpr size_t kBand = 6;           // the context band around a tile
constexpr int64_t kMaxShift = 64;
constexpr size_t kSingleTileMax = 32;
constexpr size_t kTileSide = 24;
constexpr size_t kMinCleanForSearch = 5;  // at most this many clean band pixels: no search

// --- The shared lowest cost of a search --------------------------------------

// Lowest cost seen by any worker, as float bits; only ever lowered, never
// below 0. It only prunes, so relaxed order is enough.
class SharedLowest {
 public:
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  void lower_to(float cost) {
    cost = std::max(cost, 0.0f);
    uint32_t seen = bits_.load(std::memory_order_relaxed);
    while (cost < std::bit_cast<float>(seen) &&
           !bits_.compare_exchange_weak(seen, std::bit_cast<uint32_t>(cost), std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<uint32_t> bits_{std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())};
};

// Runs of consecutive window indices in a `clean` list, so the cost loop
// reads contiguous samples.
struct CleanRun {
  size_t start = 0;  // window index of the first pixel
  size_t length = 0;
};

// The runs are taken rows apart first (rows in bit-reversed order), so the
// first few runs of a shift already sample the whole band and a poor shift
// is dropped early.
std::vector<CleanRun> clean_runs(std::span<const size_t> clean, size_t window_width) {
  std::vector<CleanRun> runs;
  for (size_t i = 0; i < clean.size(); ++i) {
    if (!runs.empty() && runs.back().start + runs.back().length == clean[i]) {
      ++runs.back().length;
    } else {
      runs.push_back({clean[i], 1});
    }
  }
  if (runs.empty()) return runs;
  const size_t top = runs.front().start / window_width;
  const auto spread_key = [&](const CleanRun& r) {
    const auto row = static_cast<uint8_t>((r.start / window_width - top) & 0xFF);
    return static_cast<uint8_t>(((row * 0x0802u & 0x22110u) | (row * 0x8020u & 0x88440u)) * 0x10101u >> 16);
  };
  std::stable_sort(runs.begin(), runs.end(),
                   [&](const CleanRun& a, const CleanRun& b) { return spread_key(a) < spread_key(b); });
  // Most shifts are dropped at the first check: make it come early.
  constexpr size_t kFirstCheck = 8;
  if (runs.front().length > kFirstCheck) {
    const CleanRun rest{runs.front().start + kFirstCheck, runs.front().length - kFirstCheck};
    runs.front().length = kFirstCheck;
    runs.insert(runs.begin() + 1, rest);
  }
  return runs;
}

struct RowBest {
  float cost = std::numeric_limits<float>::infinity();
  int64_t dx = 0;
  bool found = false;
};

// Four floats in one SSE register; arithmetic on it stays lane by lane, so
// the results are those of the scalar operations.
using Lanes = float __attribute__((vector_size(16)));
using LaneBits = int32_t __attribute__((vector_size(16)));
constexpr size_t kBlock = 12;  // floats a block: a multiple of every channel count

inline Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// keep[r][k]: all ones when float k of a block of r floats is inside it.
struct TailMasks {
  LaneBits keep[kBlock + 1][3];
  TailMasks() : keep{} {
    for (size_t r = 0; r <= kBlock; ++r) {
      for (size_t k = 0; k < kBlock; ++k) keep[r][k / 4][k % 4] = k < r ? -1 : 0;
    }
  }
};
const TailMasks kTailMasks;

// Cost of one shift: Σ d² − 0.75 · Σ_c (Σ_p d)² / N, with d = template −
// shifted sample over the template pixels. A uniform brightness difference
// thus costs a quarter of its squared error.
//
// The sums run in 12 lanes, each run of pixels starting at lane 0 so that
// lane k always holds channel k mod C, and the lanes are added up in a
// fixed order: the costs are the same whatever the threads. A run's last
// block is masked; it reads up to 11 floats past the run, which
// `readable` (floats readable from `samples`) allows or the block is done
// one float at a time.
//
// Returns none once the cost is certain to exceed the lowest cost found so
// far. After m of the N pixels, with partial sum of squares Q and channel
// sums S_c, the remaining pixels can lower the cost at most to
// Q − 0.75 · Σ_c S_c² / (0.25 N + 0.75 m) (by Cauchy-Schwarz on the rest);
// that bound is never below 0.25 · Q, so it prunes at least as early as
// comparing a quarter of the partial sum of squares, and it is checked at
// the end of every run of pixels.
template <size_t C>
std::optional<float> shift_cost(const float* samples, size_t readable, std::span<const CleanRun> runs,
                                const float* tmpl, ptrdiff_t offset, float n, const SharedLowest& lowest) {
  Lanes sq[3] = {}, sm[3] = {};
  size_t done = 0;  // pixels summed so far
  const float* t = tmpl;
  const auto n_pixels = static_cast<size_t>(n);
  // Added as a tree: a fixed order, and short chains for the pruning checks.
  const auto lanes_total = [](const Lanes (&v)[3]) {
    const Lanes all = (v[0] + v[1]) + v[2];
    return (all[0] + all[1]) + (all[2] + all[3]);
  };
  const auto spread = [&] {
    float sum[C] = {};
#pragma GCC unroll 12
    for (size_t k = 0; k < kBlock; ++k) sum[k % C] += sm[k / 4][k % 4];
    float total = 0.0f;
#pragma GCC unroll 4
    for (size_t c = 0; c < C; ++c) total += sum[c] * sum[c];
    return total;
  };
  for (const CleanRun& run : runs) {
    const ptrdiff_t first = (static_cast<ptrdiff_t>(run.start) + offset) * static_cast<ptrdiff_t>(C);
    const float* w = samples + first;
    size_t count = run.length * C;
    done += run.length;
    for (; count >= kBlock; count -= kBlock, t += kBlock, w += kBlock) {
      for (size_t k = 0; k < 3; ++k) {
        const Lanes d = load_lanes(t + 4 * k) - load_lanes(w + 4 * k);
        sq[k] += d * d;
        sm[k] += d;
      }
    }
    if (count != 0) {
      if (static_cast<size_t>(w - samples) + kBlock <= readable) {
        for (size_t k = 0; k < 3; ++k) {
          const Lanes d = load_lanes(t + 4 * k) - load_lanes(w + 4 * k);
          const auto kept = reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(d) & kTailMasks.keep[count][k]);
          sq[k] += kept * kept;
          sm[k] += kept;
        }
      } else {
        for (size_t k = 0; k < count; ++k) {
          const float d = t[k] - w[k];
          sq[k / 4][k % 4] += d * d;
          sm[k / 4][k % 4] += d;
        }
      }
      t += count;
    }
    if (done < n_pixels) {
      // bound − 0.001 · Q > lowest, multiplied out by the bound's positive
      // denominator; the margin keeps float rounding from ever pruning the
      // shift that would have won.
      const float ssq = lanes_total(sq);
      const float denominator = 0.25f * n + 0.75f * static_cast<float>(done);
      if ((0.999f * ssq - lowest.load()) * denominator > 0.75f * spread()) return std::nullopt;
    }
  }
  return lanes_total(sq) - 0.75f * spread() / n;
}

// --- Screening eight shifts at once -----------------------------------------

// Most shifts lose by far. Before a shift's exact cost is summed, eight
// neighbouring shifts of one row are screened together over the template
// pixels taken in a spread-out order, with the same bound as the exact sum's
// own checks after every 16 pixels and at the end: it only drops shifts
// that could not win, so the result is that of the exact sums alone. The
// screen never decides a cost, so its rounding (another summation order) is
// covered by the bound's margin.
constexpr size_t kScreenLanes = 8;
constexpr size_t kScreenCheck = 16;
using ScreenLanes = float __attribute__((vector_size(32)));

// The window as one plane of floats a channel, padded so that the eight
// lanes of the last shift of a row stay inside it.
struct ScreenPlanes {
  std::vector<float> samples;
  size_t plane = 0;  // floats a plane
};

template <size_t C>
void fill_screen_planes(const FillWindow& window, ScreenPlanes& out) {
  const size_t pixels = window.width * window.height;
  out.plane = pixels + kScreenLanes;
  out.samples.resize(out.plane * C);
  const float* src = window.samples.data();
  size_t i = 0;
  if constexpr (C == 3) {
    // Four pixels at a time: three loads of interleaved samples shuffled
    // into one register a channel.
    float* red = out.samples.data();
    float* green = red + out.plane;
    float* blue = green + out.plane;
    for (; i + 4 <= pixels; i += 4) {
      const __m128 a = _mm_loadu_ps(src + i * 3), b = _mm_loadu_ps(src + i * 3 + 4), c = _mm_loadu_ps(src + i * 3 + 8);
      const __m128 r0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 0)), r1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 g0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), g1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
      const __m128 b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), b1 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));
      _mm_storeu_ps(red + i, _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 1, 0)));
      _mm_storeu_ps(green + i, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(blue + i, _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
    }
  }
  for (; i < pixels; ++i) {
#pragma GCC unroll 4
    for (size_t c = 0; c < C; ++c) out.samples[c * out.plane + i] = src[i * C + c];
  }
  for (size_t c = 0; c < C; ++c) {
    std::fill_n(out.samples.begin() + static_cast<ptrdiff_t>(c * out.plane + pixels), kScreenLanes, 0.0f);
  }
}

// True when none of the `count` bytes is set; eight at a time.
bool all_clear(const uint8_t* bytes, size_t count) {
  uint64_t any = 0;
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    uint64_t eight;
    std::memcpy(&eight, bytes + k, sizeof eight);
    any |= eight;
  }
  for (; k < count; ++k) any |= bytes[k];
  return any == 0;
}

// Buffers of a search kept from one search to the next: zero-filling and
// faulting in a window's worth of them for every dust speck cost more than
// the copying into them.
struct SearchBuffers {
  ScreenPlanes planes;
  std::vector<uint32_t> sat;
};

// The clean pixels in golden-ratio steps, so that every prefix of the order
// samples the whole band.
std::vector<size_t> spread_order(std::span<const size_t> clean) {
  const size_t count = clean.size();
  size_t step = std::max<size_t>(static_cast<size_t>(static_cast<double>(count) * 0.6180339887), 1);
  while (std::gcd(step, count) != 1) ++step;
  std::vector<size_t> order(count);
  for (size_t i = 0, at = 0; i < count; ++i, at = (at + step) % count) order[i] = clean[at];
  return order;
}

// Bit k set: shift `offset` + k may still win against the lowest cost.
// Always inlined into a caller compiled for its own instruction set, so no
// vector crosses a call and the ABI note on the fused builtin does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <size_t C, bool kFused>
[[gnu::always_inline]] inline uint32_t screen_body(const ScreenPlanes& planes, std::span<const size_t> pixels,
                                                   const float* tmpl, ptrdiff_t offset, float n,
                                                   const SharedLowest& lowest, uint32_t keep) {
  // Two pixels at a time, each channel in its own sums: short add chains.
  ScreenLanes sq[2][C] = {}, sm[2][C] = {};
  size_t p = 0;
  for (size_t check = kScreenCheck;; check += kScreenCheck) {
    const size_t end = std::min(check, pixels.size());
    const auto step = [&](size_t at, size_t half) {
      const float* w = planes.samples.data() + static_cast<ptrdiff_t>(pixels[at]) + offset;
#pragma GCC unroll 4
      for (size_t c = 0; c < C; ++c) {
        ScreenLanes v;
        std::memcpy(&v, w + c * planes.plane, sizeof v);
        const ScreenLanes d = tmpl[at * C + c] - v;
        if constexpr (kFused) {
          sq[half][c] = __builtin_ia32_vfmaddps256(d, d, sq[half][c]);
        } else {
          sq[half][c] += d * d;
        }
        sm[half][c] += d;
      }
    };
    for (; p + 1 < end; p += 2) {
      step(p, 0);
      step(p + 1, 1);
    }
    if (p < end) step(p++, 0);
    ScreenLanes spread = {}, squares = {};
#pragma GCC unroll 4
    for (size_t c = 0; c < C; ++c) {
      const ScreenLanes sum = sm[0][c] + sm[1][c];
      spread += sum * sum;
      squares += sq[0][c] + sq[1][c];
    }
    const float denominator = 0.25f * n + 0.75f * static_cast<float>(end);
    const float low = lowest.load();
    const auto out = (0.999f * squares - low) * denominator > 0.75f * spread;
    if constexpr (kFused) {
      keep &= ~static_cast<uint32_t>(__builtin_ia32_movmskps256(reinterpret_cast<ScreenLanes>(out)));
    } else {
      for (size_t k = 0; k < kScreenLanes; ++k) {
        if (out[k] != 0) keep &= ~(1u << k);
      }
    }
    if (keep == 0 || end == pixels.size()) return keep;
  }
}
#pragma GCC diagnostic pop

template <size_t C>
[[gnu::target("avx2,fma")]] uint32_t screen_avx2(const ScreenPlanes& planes, std::span<const size_t> pixels,
                                             const float* tmpl, ptrdiff_t offset, float n,
                                             const SharedLowest& lowest, uint32_t keep) {
  return screen_body<C, true>(planes, pixels, tmpl, offset, n, lowest, keep);
}

template <size_t C>
uint32_t screen_plain(const ScreenPlanes& planes, std::span<const size_t> pixels, const float* tmpl,
                      ptrdiff_t offset, float n, const SharedLowest& lowest, uint32_t keep) {
  return screen_body<C, false>(planes, pixels, tmpl, offset, n, lowest, keep);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

template <size_t C>
std::optional<PatchOffset> search_with(const FillWindow& window, const FillTile& tile, std::span<const size_t> clean,
                                       bool fan_out, SearchBuffers& buffers) {
  const auto ww = static_cast<int64_t>(window.width);
  const auto wh = static_cast<int64_t>(window.height);
  const auto tx0 = static_cast<int64_t>(tile.x0), tx1 = static_cast<int64_t>(tile.x1);
  const auto ty0 = static_cast<int64_t>(tile.y0), ty1 = static_cast<int64_t>(tile.y1);
  const int64_t dx_lo = -std::min(tx0, kMaxShift), dx_hi = std::min(ww - tx1, kMaxShift);
  const int64_t dy_lo = -std::min(ty0, kMaxShift), dy_hi = std::min(wh - ty1, kMaxShift);

  // Summed-area table of the mask over the area any shifted box can cover:
  // entry (i, k) counts the set pixels above row i and left of column k.
  const int64_t ax0 = tx0 + dx_lo, ax1 = tx1 + dx_hi, ay0 = ty0 + dy_lo, ay1 = ty1 + dy_hi;
  const auto sat_w = static_cast<size_t>(ax1 - ax0 + 1);
  // Rows with nothing masked (most of them, around dust) copy the row above.
  // Eight spare entries let the validity test below read eight shifts at
  // once past the last one.
  std::vector<uint32_t>& sat = buffers.sat;
  sat.resize(sat_w * static_cast<size_t>(ay1 - ay0 + 1) + kScreenLanes);
  std::fill_n(sat.begin(), sat_w, 0u);
  std::fill_n(sat.end() - static_cast<ptrdiff_t>(kScreenLanes), kScreenLanes, 0u);
  for (int64_t y = ay0; y < ay1; ++y) {
    const uint8_t* m = window.mask.data() + y * ww;
    uint32_t* above = sat.data() + static_cast<size_t>(y - ay0) * sat_w;
    uint32_t* here = above + sat_w;
    here[0] = 0;
    if (all_clear(m + ax0, static_cast<size_t>(ax1 - ax0))) {
      std::memcpy(here + 1, above + 1, (sat_w - 1) * sizeof(uint32_t));
      continue;
    }
    uint32_t row_sum = 0;
    for (int64_t x = ax0; x < ax1; ++x) {
      row_sum += m[x] != 0 ? 1 : 0;
      here[x - ax0 + 1] = above[x - ax0 + 1] + row_sum;
    }
  }
  // Bit k set: the tile's box moved by (dx0 + k, dy) holds no masked pixel,
  // from four rows of eight table entries.
  const auto box_w = static_cast<size_t>(tx1 - tx0), box_h = static_cast<size_t>(ty1 - ty0);
  const auto clean_boxes = [&](int64_t dx0, int64_t dy) {
    const uint32_t* top = sat.data() + static_cast<size_t>(dy - dy_lo) * sat_w + static_cast<size_t>(dx0 - dx_lo);
    const uint32_t* bottom = top + box_h * sat_w;
    uint32_t bits = 0;
    for (size_t half = 0; half < kScreenLanes; half += 4) {
      const auto load = [&](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + half)); };
      const __m128i inside = _mm_add_epi32(_mm_sub_epi32(load(bottom + box_w), load(top + box_w)),
                                           _mm_sub_epi32(load(top), load(bottom)));
      bits |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(inside, _mm_setzero_si128()))))
              << half;
    }
    const int64_t last = dx_hi - dx0;  // lanes past dx_hi do not exist
    return last >= static_cast<int64_t>(kScreenLanes) - 1 ? bits : bits & ((1u << (last + 1)) - 1);
  };

  const std::vector<CleanRun> runs = clean_runs(clean, window.width);
  // The template in run order, with room for a masked last block.
  std::vector<float> tmpl;
  tmpl.reserve(clean.size() * C + kBlock);
  for (const CleanRun& run : runs) {
    const float* src = window.samples.data() + run.start * C;
    tmpl.insert(tmpl.end(), src, src + run.length * C);
  }
  tmpl.resize(tmpl.size() + kBlock, 0.0f);
  const auto n = static_cast<float>(clean.size());

  const ScreenPlanes& planes = buffers.planes;
  fill_screen_planes<C>(window, buffers.planes);
  const std::vector<size_t> screen_pixels = spread_order(clean);
  std::vector<float> screen_tmpl;
  screen_tmpl.reserve(screen_pixels.size() * C);
  for (size_t idx : screen_pixels) {
    for (size_t c = 0; c < C; ++c) screen_tmpl.push_back(window.samples[idx * C + c]);
  }
  const auto screen = kHasAvx2 ? screen_avx2<C> : screen_plain<C>;

  SharedLowest lowest;
  const auto rows = static_cast<size_t>(dy_hi - dy_lo + 1);
  std::vector<RowBest> best(rows);
  const auto search_rows = [&](const tbb::blocked_range<size_t>& range) {
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const int64_t dy = dy_lo + static_cast<int64_t>(i);
      RowBest row;
      for (int64_t dx0 = dx_lo; dx0 <= dx_hi; dx0 += static_cast<int64_t>(kScreenLanes)) {
        uint32_t valid = clean_boxes(dx0, dy);
        if (valid == 0) continue;
        valid = screen(planes, screen_pixels, screen_tmpl.data(), dy * ww + dx0, n, lowest, valid);
        for (; valid != 0; valid &= valid - 1) {
          const int64_t dx = dx0 + std::countr_zero(valid);
          const auto cost = shift_cost<C>(window.samples.data(), window.samples.size(), runs, tmpl.data(), dy * ww + dx, n, lowest);
          if (!cost || !(*cost < row.cost)) continue;
          row = {*cost, dx, true};
          lowest.lower_to(*cost);
        }
      }
      best[i] = row;
    }
  };
  if (fan_out) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), search_rows);
  } else {
    search_rows(tbb::blocked_range<size_t>(0, rows));
  }

  std::optional<PatchOffset> chosen;
  float chosen_cost = std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < rows; ++i) {
    if (best[i].found && (!chosen || best[i].cost < chosen_cost)) {
      chosen = PatchOffset{best[i].dx, dy_lo + static_cast<int64_t>(i)};
      chosen_cost = best[i].cost;
    }
  }
  return chosen;
}

// The search over the pool when `fan_out`, else on the calling thread: the
// result is the same either way.
std::optional<PatchOffset> search_offset(const FillWindow& window, const FillTile& tile, std::span<const size_t> clean,
                                         bool fan_out, SearchBuffers& buffers) {
  if (clean.empty()) return std::nullopt;
  switch (window.channels) {
    case 1: return search_with<1>(window, tile, clean, fan_out, buffers);
    case 2: return search_with<2>(window, tile, clean, fan_out, buffers);
    case 3: return search_with<3>(window, tile, clean, fan_out, buffers);
    case 4: return search_with<4>(window, tile, clean, fan_out, buffers);
    default: return std::nullopt;
  }
}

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

namespace {

bool boxes_meet(const FillTile& a, const CellBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

float band_score(const ContextBand& band) {
  return static_cast<float>(band.clean.size()) / static_cast<float>(std::max<size_t>(band.total, 1));
}

// Fills one region's window tile by tile, best-surrounded first.
void fill_window(FillWindow& window, std::vector<FillTile> tiles, bool fan_out, SearchBuffers& buffers) {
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
    const FillTile tile = std::move(tiles[pick]);
    const ContextBand band = std::move(bands[pick]);
    tiles.erase(tiles.begin() + static_cast<ptrdiff_t>(pick));
    bands.erase(bands.begin() + static_cast<ptrdiff_t>(pick));
    scores.erase(scores.begin() + static_cast<ptrdiff_t>(pick));

    std::optional<PatchOffset> offset;
    if (band.clean.size() > kMinCleanForSearch) offset = search_offset(window, tile, band.clean, fan_out, buffers);
    solve_tile_fill(window, tile, offset);

    // The tile's pixels count as clean from now on; only the bands of tiles
    // whose box holds one of them change.
    for (size_t idx : tile.cells) window.mask[idx] = 0;
    const CellBox changed = cells_box(tile.cells, window.width);
    for (size_t i = 0; i < tiles.size(); ++i) {
      if (!boxes_meet(tiles[i], changed)) continue;
      bands[i] = tile_context_band(tiles[i], window);
      scores[i] = band_score(bands[i]);
    }
  }
}

// A region's window: its box widened by the margin, clamped to the picture.
CellBox region_window(const MaskRegion& region, size_t width, size_t height) {
  return {region.x0 > kWindowMargin ? region.x0 - kWindowMargin : 0,
          region.y0 > kWindowMargin ? region.y0 - kWindowMargin : 0, std::min(region.x1 + kWindowMargin, width),
          std::min(region.y1 + kWindowMargin, height)};
}

bool boxes_overlap(const CellBox& a, const CellBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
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

// The pixels already filled, one bit each. Regions filled side by side
// never read each other's pixels, but their bits may share a word.
class FilledCells {
 public:
  explicit FilledCells(size_t pixels) : words_((pixels + 63) / 64, 0) {}
  bool has(size_t i) const {
    return (std::atomic_ref<const uint64_t>(words_[i / 64]).load(std::memory_order_relaxed) >> (i % 64) & 1u) != 0;
  }
  void add(size_t i) {
    std::atomic_ref<uint64_t>(words_[i / 64]).fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
  }

 private:
  std::vector<uint64_t> words_;
};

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

template <class T>
void fill_region(std::span<T> picture, size_t width, size_t height, size_t channels, std::span<const uint8_t> mask,
                 FilledCells& filled, const MaskRegion& region, bool fan_out, RegionScratch& scratch) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  const CellBox win = region_window(region, width, height);
  FillWindow& window = scratch.window;
  window.x0 = win.x0;
  window.y0 = win.y0;
  window.width = win.x1 - win.x0;
  window.height = win.y1 - win.y0;
  window.channels = channels;
  window.samples.resize(window.width * window.height * channels);
  window.mask.resize(window.width * window.height);
  // The window's rows lie a frame row apart and are mostly not in any cache:
  // ask for the rows a few ahead while this one is converted.
  constexpr size_t kRowsAhead = 4;
  const auto prefetch_row = [&](size_t y) {
    const size_t row = (window.y0 + y) * width + window.x0;
    const auto* samples = reinterpret_cast<const char*>(picture.data() + row * channels);
    for (size_t b = 0; b < window.width * channels * sizeof(T); b += 64) __builtin_prefetch(samples + b);
    for (size_t b = 0; b < window.width; b += 64) __builtin_prefetch(mask.data() + row + b);
  };
  for (size_t y = 0; y < std::min(kRowsAhead, window.height); ++y) prefetch_row(y);
  for (size_t y = 0; y < window.height; ++y) {
    if (y + kRowsAhead < window.height) prefetch_row(y + kRowsAhead);
    const size_t row = (window.y0 + y) * width + window.x0;
    widen_samples(picture.data() + row * channels, window.samples.data() + y * window.width * channels,
                  window.width * channels);
    uint8_t* marks = window.mask.data() + y * window.width;
    for (size_t x = 0; x < window.width; ++x) {
      // Mostly clear: eight clear bytes at a time.
      uint64_t bytes = 0;
      if (x + 8 <= window.width) std::memcpy(&bytes, mask.data() + row + x, sizeof bytes);
      if (x + 8 <= window.width && bytes == 0) {
        std::memset(marks + x, 0, 8);
        x += 7;
        continue;
      }
      marks[x] = mask[row + x] != 0 && !filled.has(row + x) ? 1 : 0;
    }
  }

  fill_window(window, region_tiles(region, width, window), fan_out, scratch.search);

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

template <class T>
bool fill_picture(std::span<T> picture, size_t width, size_t height, size_t channels, std::span<const uint8_t> mask,
                  const std::function<void()>& bring_picture = {}) {
  FilledCells filled(mask.size());
  ScratchPool pool;
  // Finding the regions reads only the mask: the picture may still be on
  // its way meanwhile.
  tbb::task_group bringing;
  if (bring_picture) bringing.run(bring_picture);
  const std::vector<MaskRegion> regions = find_mask_regions(mask, width, height);
  RegionOrder order = region_order(regions, width, height);
  bringing.wait();
  if (regions.size() > UINT32_MAX) return false;
  std::vector<std::atomic<uint32_t>> waiting(regions.size());
  for (size_t i = 0; i < regions.size(); ++i) waiting[i].store(order.waits_for[i], std::memory_order_relaxed);

  // Each region is a task, started once the regions it waits for are done.
  // While many regions are ready they keep every thread busy by themselves;
  // splitting each search over the pool as well then only adds the cost of
  // handing out its rows, so searches fan out only when few are ready.
  const auto many = 2 * static_cast<size_t>(tbb::this_task_arena::max_concurrency());
  std::atomic<size_t> ready{0};
  tbb::task_group tasks;
  std::function<void(uint32_t)> fill = [&](uint32_t i) {
    auto scratch = pool.take();
    fill_region(picture, width, height, channels, mask, filled, regions[i],
                ready.load(std::memory_order_relaxed) < many, *scratch);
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
  return true;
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
  return fill_picture(picture, width, height, channels, mask);
}

}  // namespace

namespace {

// The indices of the non-zero bytes, in order. Masks are mostly clear: the
// bytes are read 32 at a time, in blocks spread over the pool.
std::vector<size_t> marked_pixels(std::span<const uint8_t> mask) {
  constexpr size_t kBlockBytes = size_t{1} << 18;
  const size_t blocks = (mask.size() + kBlockBytes - 1) / kBlockBytes;
  std::vector<std::vector<size_t>> found(blocks);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t b = range.begin(); b != range.end(); ++b) {
      const size_t end = std::min((b + 1) * kBlockBytes, mask.size());
      for (size_t i = b * kBlockBytes; i < end; ++i) {
        while (i + 32 <= end) {
          uint64_t bytes[4];
          std::memcpy(bytes, mask.data() + i, sizeof bytes);
          if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) != 0) break;
          i += 32;
        }
        if (i < end && mask[i] != 0) found[b].push_back(i);
      }
    }
  });
  std::vector<size_t> all;
  for (const std::vector<size_t>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// The first pixel of each 8-connected region, in scan order, from the
// marked pixels in order: they are joined into runs along rows, runs of
// neighbouring rows that touch (diagonals included) into regions, and each
// region is named by its earliest run.
std::vector<size_t> region_seeds(std::span<const size_t> marked, size_t width) {
  struct Run {
    size_t begin = 0, end = 0;  // pixel indices, end exclusive, within one row
    size_t parent = 0;
  };
  std::vector<Run> runs;
  const auto root = [&](size_t i) {
    while (runs[i].parent != i) {
      runs[i].parent = runs[runs[i].parent].parent;  // path halving
      i = runs[i].parent;
    }
    return i;
  };
  size_t above_begin = 0, above_end = 0;  // runs of the previous marked row
  size_t row = SIZE_MAX;
  for (size_t k = 0; k < marked.size();) {
    const size_t begin = marked[k], y = begin / width;
    size_t end = begin + 1;
    for (++k; k < marked.size() && marked[k] == end && end % width != 0; ++k) ++end;
    if (y != row) {
      const bool next_row = row != SIZE_MAX && y == row + 1;
      above_begin = next_row ? above_end : runs.size();
      above_end = runs.size();
      if (!next_row) above_begin = above_end;
      row = y;
    }
    const size_t index = runs.size();
    runs.push_back({begin, end, index});
    // A run above touches when it reaches from one column left of this run
    // to one column right of it. Runs above that end further left touch no
    // later run of this row either: they are passed for good.
    const size_t x0 = begin % width, x1 = x0 + (end - begin);
    const auto column = [&](size_t pixel) { return pixel % width; };
    while (above_begin < above_end && column(runs[above_begin].end - 1) + 1 < x0) ++above_begin;
    for (size_t q = above_begin; q < above_end && column(runs[q].begin) <= x1; ++q) {
      const size_t a = root(index), b = root(q);
      if (a < b) runs[b].parent = a;
      else if (b < a) runs[a].parent = b;
    }
  }
  std::vector<size_t> seeds;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (root(i) == i) seeds.push_back(runs[i].begin);
  }
  return seeds;
}

}  // namespace

std::vector<MaskRegion> find_mask_regions(std::span<const uint8_t> working_mask, size_t width, size_t height) {
  const size_t pixels = width * height;
  const std::vector<size_t> seeds = region_seeds(marked_pixels(working_mask.first(pixels)), width);
  // Regions never touch, so each flood fill can run by itself from its
  // seed, the region's first pixel, and sees what a fill of the whole mask
  // in scan order would see. One bit a pixel, shared: a whole frame's worth
  // of bytes would cost more to clear than the fills themselves.
  std::vector<uint64_t> visited((pixels + 63) / 64, 0);
  const auto seen = [&](size_t i) {
    return (std::atomic_ref<const uint64_t>(visited[i / 64]).load(std::memory_order_relaxed) >> (i % 64) & 1u) != 0;
  };
  const auto mark = [&](size_t i) {
    std::atomic_ref<uint64_t>(visited[i / 64]).fetch_or(uint64_t{1} << (i % 64), std::memory_order_relaxed);
  };
  std::vector<MaskRegion> regions(seeds.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, seeds.size()), [&](const tbb::blocked_range<size_t>& range) {
    std::vector<size_t> stack;
    for (size_t r = range.begin(); r != range.end(); ++r) {
      MaskRegion& region = regions[r];
      region = {{}, SIZE_MAX, SIZE_MAX, 0, 0};
      mark(seeds[r]);
      stack.push_back(seeds[r]);
      while (!stack.empty()) {
        const size_t idx = stack.back();
        stack.pop_back();
        region.cells.push_back(idx);
        const size_t x = idx % width, y = idx / width;
        region.x0 = std::min(region.x0, x);
        region.y0 = std::min(region.y0, y);
        region.x1 = std::max(region.x1, x + 1);
        region.y1 = std::max(region.y1, y + 1);
        for (size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, height - 1); ++ny) {
          for (size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, width - 1); ++nx) {
            const size_t n = ny * width + nx;
            if (working_mask[n] != 0 && !seen(n)) {
              mark(n);
              stack.push_back(n);
            }
          }
        }
      }
    }
  });
  return regions;
}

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

std::optional<PatchOffset> search_patch_offset(const FillWindow& window, const FillTile& tile,
                                               std::span<const size_t> clean) {
  SearchBuffers buffers;
  return search_offset(window, tile, clean, true, buffers);
}

void solve_tile_fill(FillWindow& window, const FillTile& tile, std::optional<PatchOffset> offset) {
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
  // relative to the largest sample (estimated from every 97th value) so that
  // 8-bit and 16-bit pictures converge alike.
  const size_t side = std::max(tile.x1 - tile.x0, tile.y1 - tile.y0);
  const size_t h = side > 12 ? side - 12 : 1;
  const float omega = 2.0f / (1.0f + std::sin(std::numbers::pi_v<float> / static_cast<float>(h + 1)));
  const size_t max_sweeps = 12 * h + 60;
  float largest = 1.0f;
  for (size_t i = 0; i < window.samples.size(); i += 97) largest = std::max(largest, window.samples[i]);
  const float tolerance = 2e-5f * largest;

  std::vector<float> mean(ch);
  for (size_t sweep = 0; sweep < max_sweeps; ++sweep) {
    float biggest = 0.0f;
    for (size_t v : order) {
      const Neighbours& nb = links[v];
      if (nb.count == 0) continue;
      std::fill(mean.begin(), mean.end(), 0.0f);
      for (uint8_t k = 0; k < nb.count; ++k) {
        const int32_t o = nb.of[k];
        const float* src = o >= 0 ? &value[static_cast<size_t>(o) * ch] : &g[static_cast<size_t>(~o) * ch];
        for (size_t c = 0; c < ch; ++c) mean[c] += src[c];
      }
      for (size_t c = 0; c < ch; ++c) {
        const float delta = (mean[c] / static_cast<float>(nb.count) - value[v * ch + c]) * omega;
        value[v * ch + c] += delta;
        biggest = std::max(biggest, std::fabs(delta));
      }
    }
    if (biggest < tolerance) break;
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

bool patchfill_copy(std::span<const uint8_t> picture, std::span<uint8_t> copy, size_t width, size_t height,
                    std::span<const uint8_t> mask) {
  if (copy.size() != picture.size() || !sizes_fit(picture.size(), width, height, 3, mask.size())) {
    OSTREL_WARN(kLogTarget,
                "patch fill: a picture of {} bytes (copy {}) with a mask of {} bytes does not fit {} × {} RGB "
                "pixels; nothing is filled.",
                picture.size(), copy.size(), mask.size(), width, height);
    return false;
  }
  return fill_picture(copy, width, height, 3, mask, [&] {
    constexpr size_t kChunk = size_t{2} << 20;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (picture.size() + kChunk - 1) / kChunk),
                      [&](const tbb::blocked_range<size_t>& chunks) {
                        const size_t from = chunks.begin() * kChunk;
                        const size_t to = std::min(chunks.end() * kChunk, picture.size());
                        std::memcpy(copy.data() + from, picture.data() + from, to - from);
                      });
  });
}

bool patchfill_defects(std::span<uint16_t> picture, size_t width, size_t height, size_t channels,
                       std::span<const uint8_t> mask) {
  return checked_fill(picture, width, height, channels, mask);
}

}  // namespace ostrel::defects
