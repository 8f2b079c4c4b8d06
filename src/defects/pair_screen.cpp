#include "defects/pair_screen.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

// Vectors here never cross a call: every function that takes or returns one
// is always inlined into a caller built for its own instruction set, so
// GCC's note on the AVX calling convention (reported at the end of the
// file, where the inlined helpers are finished) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ostrel::defects {

namespace {

constexpr size_t kChannels = 3;
constexpr size_t kLanes = 8;
constexpr size_t kCheckPixels = 16;  // pixels between two checks of the bound

// The byte shuffle that makes eight words of channel c from RGB bytes
// loaded at pixel x (lower 128-bit lane) and pixel x + 4 (upper lane): each
// lane gives four words, a pixel's sample and its right neighbour's, each
// widened to 16 bits.
[[gnu::target("avx2,fma")]] inline __m256i word_order(size_t c) {
  alignas(32) int8_t order[32];
  for (size_t lane = 0; lane < 2; ++lane) {
    for (size_t k = 0; k < 4; ++k) {
      int8_t* word = order + lane * 16 + k * 4;
      word[0] = static_cast<int8_t>(3 * k + c);
      word[1] = -1;
      word[2] = static_cast<int8_t>(3 * k + 3 + c);
      word[3] = -1;
    }
  }
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
}

[[gnu::target("avx2,fma")]] void fill_rgb8_avx2(const uint8_t* picture, size_t picture_width, size_t x0, size_t y0,
                                                size_t ww, size_t wh, PairPlanes& out) {
  const __m256i order[kChannels] = {word_order(0), word_order(1), word_order(2)};
  for (size_t y = 0; y < wh; ++y) {
    const uint8_t* row = picture + ((y0 + y) * picture_width + x0) * 3;
    uint32_t* words = out.words.data() + y * ww;
    size_t x = 0;
    // Eight pixels read bytes 3x … 3x + 27, which stay within the window's
    // row while x + 10 ≤ its width.
    for (; x + 10 <= ww; x += 8) {
      const __m256i bytes =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 3 * x + 12), reinterpret_cast<const __m128i*>(row + 3 * x));
      for (size_t c = 0; c < kChannels; ++c) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + c * out.plane + x), _mm256_shuffle_epi8(bytes, order[c]));
      }
    }
    for (; x < ww; ++x) {
      for (size_t c = 0; c < kChannels; ++c) {
        const uint32_t next = x + 1 < ww ? row[3 * x + 3 + c] : 0u;
        words[c * out.plane + x] = row[3 * x + c] | next << 16;
      }
    }
  }
}

// One template entry for eight shifts: its differences go into the
// channels' 16-bit sums, their squares into `squares`. A single pixel's
// word holds its right neighbour's sample too, which is masked off.
template <bool kSingle>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void add_entry(const uint32_t* base, size_t plane, uint32_t at,
                                                                      const uint32_t* values, __m256i (&part)[kChannels],
                                                                      __m256i& squares) {
  const uint32_t* w = base + at;
#pragma GCC unroll 3
  for (size_t c = 0; c < kChannels; ++c) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + c * plane));
    __m256i d = _mm256_sub_epi16(_mm256_set1_epi32(static_cast<int>(values[c])), window);
    if constexpr (kSingle) d = _mm256_and_si256(d, _mm256_set1_epi32(0xFFFF));
    part[c] = _mm256_add_epi16(part[c], d);
    squares = _mm256_add_epi32(squares, _mm256_madd_epi16(d, d));
  }
}

// Entries [entry, end), two at a time on two chains of squares; returns
// `end`.
template <bool kSingle>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline size_t add_entries(const uint32_t* base, size_t plane,
                                                                           const PairTemplate& tmpl, size_t entry,
                                                                           size_t end, __m256i (&part)[kChannels],
                                                                           __m256i (&squares)[2]) {
  const uint32_t* at = tmpl.at.data();
  const uint32_t* values = tmpl.values.data();
  for (; entry + 1 < end; entry += 2) {
    add_entry<kSingle>(base, plane, at[entry], values + entry * kChannels, part, squares[0]);
    add_entry<kSingle>(base, plane, at[entry + 1], values + (entry + 1) * kChannels, part, squares[1]);
  }
  if (entry < end) add_entry<kSingle>(base, plane, at[entry], values + entry * kChannels, part, squares[0]);
  return end;
}

// The sums after each check: exact integers, converted to floats only for
// the bound.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline uint32_t screen_group(const PairPlanes& planes,
                                                                             const PairTemplate& tmpl, ptrdiff_t offset,
                                                                             float n, const SharedLowest& lowest,
                                                                             uint32_t keep) {
  const uint32_t* base = planes.words.data() + offset;
  const size_t plane = planes.plane;
  const size_t entries = tmpl.at.size();
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i squares[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
  __m256i sums[kChannels];
#pragma GCC unroll 3
  for (size_t c = 0; c < kChannels; ++c) sums[c] = _mm256_setzero_si256();
  size_t entry = 0, pixels = 0;
  for (;;) {
    // Each lane's 16-bit halves sum at most 16 differences of ±255 before
    // they are added into `sums`.
    __m256i part[kChannels];
#pragma GCC unroll 3
    for (size_t c = 0; c < kChannels; ++c) part[c] = _mm256_setzero_si256();
    if (entry < tmpl.pairs) {
      entry = add_entries<false>(base, plane, tmpl, entry, std::min(tmpl.pairs, entry + kCheckPixels / 2), part, squares);
      pixels = 2 * entry;
    } else {
      entry = add_entries<true>(base, plane, tmpl, entry, std::min(entries, entry + kCheckPixels), part, squares);
      pixels = entry + tmpl.pairs;
    }
    __m256 spread = _mm256_setzero_ps();
#pragma GCC unroll 3
    for (size_t c = 0; c < kChannels; ++c) {
      sums[c] = _mm256_add_epi32(sums[c], _mm256_madd_epi16(part[c], ones));
      const __m256 sum = _mm256_cvtepi32_ps(sums[c]);
      spread = _mm256_fmadd_ps(sum, sum, spread);
    }
    const __m256 total = _mm256_cvtepi32_ps(_mm256_add_epi32(squares[0], squares[1]));
    const auto out = cannot_win(total, spread, lowest.load(), bound_denominator(n, pixels));
    keep &= ~static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(out)));
    if (keep == 0 || entry == entries) return keep;
  }
}
[[gnu::target("avx2,fma")]] size_t screen_row_avx2(const PairPlanes& planes, const PairTemplate& tmpl,
                                                   ptrdiff_t first_offset, std::span<uint32_t> keep, size_t from, float n,
                                                   const SharedLowest& lowest) {
  for (size_t g = from; g < keep.size(); ++g) {
    if (keep[g] == 0) continue;
    keep[g] = screen_group(planes, tmpl, first_offset + static_cast<ptrdiff_t>(g * kLanes), n, lowest, keep[g]);
    if (keep[g] != 0) return g;
  }
  return keep.size();
}

}  // namespace

bool pair_screen_available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

bool pair_screen_fits(size_t pixels) {
  // Every square is at most 255²; a 32-bit sum holds 33,025 of them.
  constexpr size_t kMostSquares = 0x7FFFFFFF / (255 * 255);
  return pixels <= kMostSquares / kChannels;
}

bool fill_pair_planes_rgb8(const uint8_t* picture, size_t picture_width, size_t x0, size_t y0, size_t window_width,
                           size_t window_height, PairPlanes& out) {
  out.current = false;
  const size_t pixels = window_width * window_height;
  if (!pair_screen_available() || pixels > UINT32_MAX - kLanes) return false;
  out.plane = pixels + kLanes;
  out.words.resize(out.plane * kChannels);
  fill_rgb8_avx2(picture, picture_width, x0, y0, window_width, window_height, out);
  for (size_t c = 0; c < kChannels; ++c) {
    std::fill_n(out.words.begin() + static_cast<ptrdiff_t>(c * out.plane + pixels), kLanes, 0u);
  }
  out.current = true;
  return true;
}

PairTemplate pair_template(const FillWindow& window, std::span<const size_t> clean) {
  const size_t ww = window.width;
  std::vector<size_t> pairs, singles;
  for (size_t i = 0; i < clean.size();) {
    if (i + 1 < clean.size() && clean[i + 1] == clean[i] + 1 && clean[i] % ww + 1 < ww) {
      pairs.push_back(clean[i]);
      i += 2;
    } else {
      singles.push_back(clean[i]);
      ++i;
    }
  }
  PairTemplate out;
  out.pairs = pairs.size();
  out.at.reserve(pairs.size() + singles.size());
  out.values.reserve((pairs.size() + singles.size()) * kChannels);
  const auto sample = [&](size_t idx, size_t c) { return static_cast<uint32_t>(window.samples[idx * kChannels + c]); };
  for (size_t idx : spread_order(pairs)) {
    out.at.push_back(static_cast<uint32_t>(idx));
    for (size_t c = 0; c < kChannels; ++c) out.values.push_back(sample(idx, c) | sample(idx + 1, c) << 16);
  }
  for (size_t idx : spread_order(singles)) {
    out.at.push_back(static_cast<uint32_t>(idx));
    for (size_t c = 0; c < kChannels; ++c) out.values.push_back(sample(idx, c));
  }
  return out;
}

size_t screen_pairs_row(const PairPlanes& planes, const PairTemplate& tmpl, ptrdiff_t first_offset,
                        std::span<uint32_t> keep, size_t from, float n, const SharedLowest& lowest) {
  return screen_row_avx2(planes, tmpl, first_offset, keep, from, n, lowest);
}

std::vector<size_t> spread_order(std::span<const size_t> items) {
  const size_t count = items.size();
  std::vector<size_t> order(count);
  if (count == 0) return order;
  size_t step = std::max<size_t>(static_cast<size_t>(static_cast<double>(count) * 0.6180339887), 1);
  while (std::gcd(step, count) != 1) ++step;
  for (size_t i = 0, at = 0; i < count; ++i, at = (at + step) % count) order[i] = items[at];
  return order;
}

}  // namespace ostrel::defects
