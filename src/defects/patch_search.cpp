#include "defects/patch_search.h"

#include "defects/mask_bits.h"
#include "defects/pair_screen.h"
#include "defects/shared_lowest.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

// Vectors here never cross a call: every function that takes or returns one
// is always inlined into a caller built for its own instruction set, so
// GCC's note on the AVX calling convention (reported at the end of the
// file, where the inlined helpers are finished) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostrel::defects {

namespace {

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
// far, by the search's bound checked at the end of every run of pixels.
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
    if (done < n_pixels && cannot_win(lanes_total(sq), spread(), lowest.load(), bound_denominator(n, done))) {
      return std::nullopt;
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

// The area's samples, a plane a channel.
template <size_t C>
void fill_screen_planes(const FillWindow& window, const SearchArea& area, ScreenPlanes& out) {
  const size_t aw = area.x1 - area.x0;
  const size_t pixels = aw * (area.y1 - area.y0);
  out.plane = pixels + kScreenLanes;
  // Growing only: what a larger area left past this one's end is read by
  // lanes past its last shift, whose results are dropped.
  if (out.samples.size() < out.plane * C) out.samples.resize(out.plane * C, 0.0f);
  for (size_t y = area.y0; y < area.y1; ++y) {
    const float* src = window.samples.data() + (y * window.width + area.x0) * C;
    const size_t row = (y - area.y0) * aw;
    size_t x = 0;
    if constexpr (C == 3) {
      // Four pixels at a time: three loads of interleaved samples shuffled
      // into one register a channel.
      float* red = out.samples.data() + row;
      float* green = red + out.plane;
      float* blue = green + out.plane;
      for (; x + 4 <= aw; x += 4) {
        const float* at = src + x * 3;
        const __m128 a = _mm_loadu_ps(at), b = _mm_loadu_ps(at + 4), c = _mm_loadu_ps(at + 8);
        const __m128 r0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 0)), r1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 g0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)), g1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128 b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)), b1 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));
        _mm_storeu_ps(red + x, _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 1, 0)));
        _mm_storeu_ps(green + x, _mm_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(blue + x, _mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
      }
    }
    for (; x < aw; ++x) {
#pragma GCC unroll 4
      for (size_t c = 0; c < C; ++c) out.samples[c * out.plane + row + x] = src[x * C + c];
    }
  }
}

// Bit k set: shift `offset` + k may still win against the lowest cost.
// Always inlined into a caller compiled for its own instruction set.
template <size_t C, bool kFused>
[[gnu::always_inline]] inline uint32_t screen_body(const ScreenPlanes& planes, std::span<const size_t> pixels,
                                                   const float* tmpl, ptrdiff_t offset, float n,
                                                   const SharedLowest& lowest, uint32_t keep) {
  // Two pixels at a time, each channel in its own sums: short add chains.
  ScreenLanes sq[2][C] = {}, sm[2][C] = {};
  size_t p = 0;
  for (size_t check = kScreenCheck;; check += kScreenCheck) {
    const size_t end = std::min(check, pixels.size());
    // Inlined too, even unoptimised: on its own the lambda would not be
    // compiled for the caller's instruction set, and the fused builtin
    // needs it.
    const auto step = [&](size_t at, size_t half) __attribute__((always_inline)) {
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
    const auto out = cannot_win(squares, spread, lowest.load(), bound_denominator(n, end));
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
  const auto reach = static_cast<int64_t>(tile_search_reach(tile));
  const int64_t dx_lo = -std::min(tx0, reach), dx_hi = std::min(ww - tx1, reach);
  const int64_t dy_lo = -std::min(ty0, reach), dy_hi = std::min(wh - ty1, reach);
  // The screens read the search's area from planes of its own.
  const SearchArea area = tile_search_area(window, tile);
  const auto aw = static_cast<int64_t>(area.x1 - area.x0);
  const auto area_index = [&](size_t idx) {
    return (idx / window.width - area.y0) * static_cast<size_t>(aw) + idx % window.width - area.x0;
  };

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
    if (next_marked(m, static_cast<size_t>(ax0), static_cast<size_t>(ax1)) == static_cast<size_t>(ax1)) {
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

  SharedLowest lowest;
  // The bound drops nothing until some shift's cost is known: the places
  // right beside the box, on film like the tile's own, and the shift the
  // region's last tile took start it low. Only a real shift's cost is
  // taken, so no shift that could win is dropped.
  const auto seed = [&](int64_t dx, int64_t dy) {
    if (dx < dx_lo || dx > dx_hi || dy < dy_lo || dy > dy_hi || (clean_boxes(dx, dy) & 1u) == 0) return;
    if (const auto cost = shift_cost<C>(window.samples.data(), window.samples.size(), runs, tmpl.data(), dy * ww + dx,
                                        n, lowest)) {
      lowest.lower_to(*cost);
    }
  };
  const auto bw = static_cast<int64_t>(box_w), bh = static_cast<int64_t>(box_h);
  for (const auto& [dx, dy] : {std::pair{-bw, int64_t{0}}, {bw, 0}, {0, -bh}, {0, bh}}) seed(dx, dy);
  if (buffers.last_offset) seed(buffers.last_offset->dx, buffers.last_offset->dy);
  // An 8-bit window's own samples are screened as whole numbers, faster and
  // with the same bound; anything else as floats.
  bool whole = false;
  if constexpr (C == 3) {
    whole = buffers.whole_rgb8 != nullptr && pair_screen_fits(clean.size()) &&
            fill_pair_planes_rgb8(buffers.whole_rgb8, buffers.whole_width, window.x0 + area.x0, window.y0 + area.y0,
                                  area.x1 - area.x0, area.y1 - area.y0, buffers.pairs);
  }
  PairTemplate pair_tmpl;
  std::vector<size_t> screen_pixels;
  std::vector<float> screen_tmpl;
  if (whole) {
    pair_tmpl = pair_template(window, clean);
    for (uint32_t& at : pair_tmpl.at) at = static_cast<uint32_t>(area_index(at));
  } else {
    fill_screen_planes<C>(window, area, buffers.planes);
    screen_pixels = spread_order(clean);
    screen_tmpl.reserve(screen_pixels.size() * C);
    for (size_t& idx : screen_pixels) {
      for (size_t c = 0; c < C; ++c) screen_tmpl.push_back(window.samples[idx * C + c]);
      idx = area_index(idx);
    }
  }
  const auto float_screen = kHasAvx2 ? screen_avx2<C> : screen_plain<C>;

  const auto rows = static_cast<size_t>(dy_hi - dy_lo + 1);
  const auto groups = static_cast<size_t>((dx_hi - dx_lo) / static_cast<int64_t>(kScreenLanes) + 1);
  std::vector<RowBest> best(rows);
  const auto search_rows = [&](const tbb::blocked_range<size_t>& range) {
    std::vector<uint32_t> keep(groups);
    for (size_t i = range.begin(); i != range.end(); ++i) {
      const int64_t dy = dy_lo + static_cast<int64_t>(i);
      const auto group_dx = [&](size_t g) { return dx_lo + static_cast<int64_t>(g * kScreenLanes); };
      for (size_t g = 0; g < groups; ++g) keep[g] = clean_boxes(group_dx(g), dy);
      RowBest row;
      const auto exact_costs = [&](size_t g) {
        for (uint32_t left = keep[g]; left != 0; left &= left - 1) {
          const int64_t dx = group_dx(g) + std::countr_zero(left);
          const auto cost = shift_cost<C>(window.samples.data(), window.samples.size(), runs, tmpl.data(), dy * ww + dx, n, lowest);
          if (!cost || !(*cost < row.cost)) continue;
          row = {*cost, dx, true};
          lowest.lower_to(*cost);
        }
      };
      if (whole) {
        // The screen runs along the row until a group keeps a shift.
        const ptrdiff_t first = dy * aw + dx_lo;
        for (size_t g = screen_pairs_row(buffers.pairs, pair_tmpl, first, keep, 0, n, lowest); g < groups;
             g = screen_pairs_row(buffers.pairs, pair_tmpl, first, keep, g + 1, n, lowest)) {
          exact_costs(g);
        }
      } else {
        for (size_t g = 0; g < groups; ++g) {
          if (keep[g] == 0) continue;
          keep[g] = float_screen(buffers.planes, screen_pixels, screen_tmpl.data(), dy * aw + group_dx(g), n, lowest,
                                 keep[g]);
          exact_costs(g);
        }
      }
      best[i] = row;
    }
  };
  if (fan_out) {
    // Isolated: while it waits for the rows, the calling thread takes on
    // only rows of this search, not another region that would hold up this
    // one's next tile.
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), search_rows); });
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

}  // namespace

SearchArea tile_search_area(const FillWindow& window, const FillTile& tile) {
  const size_t reach = tile_search_reach(tile);
  return {tile.x0 - std::min(tile.x0, reach), tile.y0 - std::min(tile.y0, reach),
          std::min(tile.x1 + std::min(window.width - tile.x1, reach) + kScreenLanes, window.width),
          tile.y1 + std::min(window.height - tile.y1, reach)};
}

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

std::optional<PatchOffset> search_patch_offset(const FillWindow& window, const FillTile& tile,
                                               std::span<const size_t> clean) {
  SearchBuffers buffers;
  return search_offset(window, tile, clean, true, buffers);
}

}  // namespace ostrel::defects
