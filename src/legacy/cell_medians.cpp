#include "legacy/cell_medians.h"

#include "legacy/cell_medians_search.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <vector>

namespace ostrel::legacy {

namespace cell_search {
namespace {

// Values are kept with their top bit flipped, so that unsigned values
// compare as signed 16-bit lanes; a cell's values are padded to whole
// vectors with the largest value, which no count of smaller values takes in.
// The sum of the eight counts of a vector.
uint32_t lane_sum(__m128i counts) {
  __m128i s = _mm_madd_epi16(counts, _mm_set1_epi16(1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

__m128i bound_of(uint32_t value) { return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(value ^ flip))); }

struct Sse2 {
  static constexpr size_t width = 8;

  // How many of each channel's values lie below bounds[c].
  static void count_below3(const int16_t* values, size_t stride, size_t vectors, const uint32_t* bounds,
                           uint32_t* counts) {
    const auto* r = reinterpret_cast<const __m128i*>(values);
    const auto* g = reinterpret_cast<const __m128i*>(values + stride);
    const auto* b = reinterpret_cast<const __m128i*>(values + 2 * stride);
    const __m128i br = bound_of(bounds[0]), bg = bound_of(bounds[1]), bb = bound_of(bounds[2]);
    __m128i cr = _mm_setzero_si128(), cg = cr, cb = cr;
    for (size_t j = 0; j < vectors; ++j) {
      cr = _mm_sub_epi16(cr, _mm_cmpgt_epi16(br, _mm_loadu_si128(r + j)));
      cg = _mm_sub_epi16(cg, _mm_cmpgt_epi16(bg, _mm_loadu_si128(g + j)));
      cb = _mm_sub_epi16(cb, _mm_cmpgt_epi16(bb, _mm_loadu_si128(b + j)));
    }
    counts[0] = lane_sum(cr);
    counts[1] = lane_sum(cg);
    counts[2] = lane_sum(cb);
  }

  static uint32_t count_below(const int16_t* values, size_t vectors, uint32_t value) {
    const auto* v = reinterpret_cast<const __m128i*>(values);
    const __m128i bound = bound_of(value);
    // Four sums, so that the additions do not wait on each other.
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    size_t j = 0;
    for (; j + 4 <= vectors; j += 4) {
      a = _mm_sub_epi16(a, _mm_cmpgt_epi16(bound, _mm_loadu_si128(v + j)));
      b = _mm_sub_epi16(b, _mm_cmpgt_epi16(bound, _mm_loadu_si128(v + j + 1)));
      c = _mm_sub_epi16(c, _mm_cmpgt_epi16(bound, _mm_loadu_si128(v + j + 2)));
      d = _mm_sub_epi16(d, _mm_cmpgt_epi16(bound, _mm_loadu_si128(v + j + 3)));
    }
    for (; j < vectors; ++j) a = _mm_sub_epi16(a, _mm_cmpgt_epi16(bound, _mm_loadu_si128(v + j)));
    return lane_sum(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)));
  }

  // The smallest value above `value` (unsigned, below 0xffff); the padding
  // stands for 0xffff, which is right whenever some value lies above.
  static uint16_t least_above(const int16_t* values, size_t vectors, uint16_t value) {
    const auto* v = reinterpret_cast<const __m128i*>(values);
    const __m128i bound = bound_of(value);
    const __m128i top = _mm_set1_epi16(padding);
    __m128i least = top;
    for (size_t j = 0; j < vectors; ++j) {
      const __m128i x = _mm_loadu_si128(v + j);
      const __m128i above = _mm_cmpgt_epi16(x, bound);
      least = _mm_min_epi16(least, _mm_or_si128(_mm_and_si128(above, x), _mm_andnot_si128(above, top)));
    }
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0x4e));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xb1));
    least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, 0xb1));
    return static_cast<uint16_t>(static_cast<uint16_t>(_mm_cvtsi128_si32(least)) ^ flip);
  }

  // The lanes' smallest and largest of the whole vectors among the first n
  // values; returns how many values that covered.
  static size_t lane_ranges(const int16_t* values, size_t n, int16_t* mins, int16_t* maxs) {
    __m128i mn = _mm_set1_epi16(padding), mx = _mm_set1_epi16(static_cast<int16_t>(flip));
    size_t i = 0;
    for (; i + width <= n; i += width) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
      mn = _mm_min_epi16(mn, x);
      mx = _mm_max_epi16(mx, x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mins), mn);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(maxs), mx);
    return i;
  }
};

}  // namespace

void counted_middles_sse2(const int16_t* values, size_t stride, size_t n, Middles* out) {
  counted_middles<Sse2>(values, stride, n, out);
}

}  // namespace cell_search

namespace {

using cell_search::Middles;

constexpr size_t sorted_at_most = 20;  // smaller cells are sorted outright
constexpr size_t widest_vector = 16;   // lanes of the widest search

// Each channel whole vectors of the widest search.
size_t channel_stride(uint32_t side) {
  const size_t n = size_t{side} * side;
  return (n + widest_vector - 1) / widest_vector * widest_vector;
}

Middles sorted_middles(uint16_t* v, size_t n) {
  const size_t mid = n / 2;
  const size_t lower = n % 2 == 1 ? mid : mid - 1;
  if (n <= sorted_at_most) {
    std::sort(v, v + n);  // an insertion sort at this size
    return {v[lower], v[mid]};
  }
  std::nth_element(v, v + mid, v + n);
  return {n % 2 == 1 ? v[mid] : *std::max_element(v, v + mid), v[mid]};
}

float cell_value(const Middles& m, size_t n) {
  // Division by 257 keeps the order, so the median of the 16-bit values
  // divided by 257 is the median of the divided values.
  const float hi = static_cast<float>(m.upper) / 257.0f;
  return n % 2 == 1 ? hi : (static_cast<float>(m.lower) / 257.0f + hi) / 2.0f;
}

using Search = void (*)(const int16_t*, size_t, size_t, Middles*);

Search pick_search() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? cell_search::counted_middles_avx2 : cell_search::counted_middles_sse2;
}

// Eight pixels at a time: each channel's words picked out of the three
// vectors by byte shuffles (-1 clears a byte) and joined. Integer moves
// only, so it equals the plain loop.
__attribute__((target("ssse3"))) size_t put_run_ssse3(const uint16_t* rgb, size_t count, int16_t* r, int16_t* g,
                                                      int16_t* b) {
  // Words k of the eight pixels' channel c lie at word 3k + c of the 24.
  const auto pick = [](int c, int part) {
    alignas(16) int8_t bytes[16];
    for (int k = 0; k < 8; ++k) {
      const int word = 3 * k + c - 8 * part;
      const bool here = word >= 0 && word < 8;
      bytes[2 * k] = static_cast<int8_t>(here ? 2 * word : -1);
      bytes[2 * k + 1] = static_cast<int8_t>(here ? 2 * word + 1 : -1);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  };
  static const __m128i masks[3][3] = {
      {pick(0, 0), pick(0, 1), pick(0, 2)}, {pick(1, 0), pick(1, 1), pick(1, 2)}, {pick(2, 0), pick(2, 1), pick(2, 2)}};
  const __m128i flipped = _mm_set1_epi16(static_cast<int16_t>(cell_search::flip));
  int16_t* to[3] = {r, g, b};
  size_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x + 8));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * x + 16));
    for (int c = 0; c < 3; ++c) {
      const __m128i words =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, masks[c][0]), _mm_shuffle_epi8(m, masks[c][1])),
                       _mm_shuffle_epi8(z, masks[c][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to[c] + x), _mm_xor_si128(words, flipped));
    }
  }
  return x;
}

bool has_ssse3() {
  static const bool has = [] {
    __builtin_cpu_init();  // this may run before the library's own start-up
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

}  // namespace

size_t cell_buffer_values(uint32_t side) { return 3 * channel_stride(side); }

void put_cell_run(const uint16_t* rgb, size_t count, int16_t* cell, uint32_t side, size_t at) {
  const size_t stride = channel_stride(side);
  int16_t* r = cell + at;
  int16_t* g = r + stride;
  int16_t* b = g + stride;
  size_t x = has_ssse3() ? put_run_ssse3(rgb, count, r, g, b) : 0;
  for (; x < count; ++x) {
    r[x] = static_cast<int16_t>(rgb[3 * x] ^ cell_search::flip);
    g[x] = static_cast<int16_t>(rgb[3 * x + 1] ^ cell_search::flip);
    b[x] = static_cast<int16_t>(rgb[3 * x + 2] ^ cell_search::flip);
  }
}

std::array<float, 3> cell_medians(int16_t* cell, uint32_t side) {
  static const Search search = pick_search();
  const size_t n = size_t{side} * side;
  const size_t stride = channel_stride(side);
  std::array<float, 3> out{};
  if (n <= sorted_at_most || stride / cell_search::Sse2::width > cell_search::max_vectors) {
    auto* plain = reinterpret_cast<uint16_t*>(cell);
    for (size_t c = 0; c < 3; ++c) {
      uint16_t* v = plain + c * stride;
      for (size_t k = 0; k < n; ++k) v[k] ^= cell_search::flip;
      out[c] = cell_value(sorted_middles(v, n), n);
    }
    return out;
  }
  for (size_t c = 0; c < 3; ++c) std::fill(cell + c * stride + n, cell + (c + 1) * stride, cell_search::padding);
  Middles m[3];
  search(cell, stride, n, m);
  for (size_t c = 0; c < 3; ++c) out[c] = cell_value(m[c], n);
  return out;
}

}  // namespace ostrel::legacy
