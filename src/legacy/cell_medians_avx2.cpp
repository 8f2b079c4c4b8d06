// The counting search on 16 lanes. Built for AVX2 alone (see CMakeLists.txt)
// and called only where the processor has it.
#include "legacy/cell_medians_search.h"

#include <immintrin.h>

namespace ostrel::legacy::cell_search {
namespace {

// The sum of the sixteen counts of a vector.
uint32_t lane_sum(__m256i counts) {
  // The multiply by ones adds neighbouring counts into eight 32-bit sums, so the total may pass
  // 65535. It reads each count as signed, which is why a lane must not go above max_vectors.
  const __m256i wide = _mm256_madd_epi16(counts, _mm256_set1_epi16(1));
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// The AVX2 compares are signed, so the bound gets the same flip as the stored values: 0 becomes
// -32768 and 0xffff becomes 32767, which keeps the unsigned order. The value must fit 16 bits,
// since 0x10000 would be cut to the bound of 0; counted_middles therefore tests for 0xffff before
// it asks for lower + 1.
__m256i bound_of(uint32_t value) {
  return _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(value ^ flip)));
}

struct Avx2 {
  static constexpr size_t width = 16;

  // How many of each channel's values lie below bounds[c].
  static void count_below3(const int16_t* values, size_t stride, size_t vectors, const uint32_t* bounds,
                           uint32_t* counts) {
    const auto* r = reinterpret_cast<const __m256i*>(values);
    const auto* g = reinterpret_cast<const __m256i*>(values + stride);
    const auto* b = reinterpret_cast<const __m256i*>(values + 2 * stride);
    const __m256i br = bound_of(bounds[0]), bg = bound_of(bounds[1]), bb = bound_of(bounds[2]);
    __m256i cr = _mm256_setzero_si256(), cg = cr, cb = cr;
    for (size_t j = 0; j < vectors; ++j) {
      // A true compare gives -1 in its lane, so subtracting it adds one. The bound is the left
      // operand, so values equal to it are not counted.
      cr = _mm256_sub_epi16(cr, _mm256_cmpgt_epi16(br, _mm256_loadu_si256(r + j)));
      cg = _mm256_sub_epi16(cg, _mm256_cmpgt_epi16(bg, _mm256_loadu_si256(g + j)));
      cb = _mm256_sub_epi16(cb, _mm256_cmpgt_epi16(bb, _mm256_loadu_si256(b + j)));
    }
    counts[0] = lane_sum(cr);
    counts[1] = lane_sum(cg);
    counts[2] = lane_sum(cb);
  }

  static uint32_t count_below(const int16_t* values, size_t vectors, uint32_t value) {
    const auto* v = reinterpret_cast<const __m256i*>(values);
    const __m256i bound = bound_of(value);
    // Two sums, so that the additions do not wait on each other.
    __m256i a = _mm256_setzero_si256(), b = a;
    size_t j = 0;
    for (; j + 2 <= vectors; j += 2) {
      a = _mm256_sub_epi16(a, _mm256_cmpgt_epi16(bound, _mm256_loadu_si256(v + j)));
      b = _mm256_sub_epi16(b, _mm256_cmpgt_epi16(bound, _mm256_loadu_si256(v + j + 1)));
    }
    if (j < vectors) a = _mm256_sub_epi16(a, _mm256_cmpgt_epi16(bound, _mm256_loadu_si256(v + j)));
    // Each vector went into just one of the two sums, so a lane of a + b is still at most
    // `vectors` and fits 16 bits.
    return lane_sum(_mm256_add_epi16(a, b));
  }

  static uint16_t least_above(const int16_t* values, size_t vectors, uint16_t value) {
    const auto* v = reinterpret_cast<const __m256i*>(values);
    const __m256i bound = bound_of(value);
    const __m256i top = _mm256_set1_epi16(padding);
    __m256i least = top;
    for (size_t j = 0; j < vectors; ++j) {
      const __m256i x = _mm256_loadu_si256(v + j);
      // Lanes not above the bound are replaced by the largest value, which cannot lower the
      // minimum. If nothing lies above, the result is 0xffff.
      least = _mm256_min_epi16(least, _mm256_blendv_epi8(top, x, _mm256_cmpgt_epi16(x, bound)));
    }
    __m128i m = _mm_min_epi16(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0x4e));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xb1));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xb1));
    // The 32-bit read also brings the neighbouring lane along; the inner cast drops it before the
    // flip is undone.
    return static_cast<uint16_t>(static_cast<uint16_t>(_mm_cvtsi128_si32(m)) ^ flip);
  }

  // The lanes' smallest and largest of the whole vectors among the first n
  // values; returns how many values that covered.
  static size_t lane_ranges(const int16_t* values, size_t n, int16_t* mins, int16_t* maxs) {
    __m256i mn = _mm256_set1_epi16(padding), mx = _mm256_set1_epi16(static_cast<int16_t>(flip));
    size_t i = 0;
    // Only whole vectors within n are read, because the padding behind the values would raise the
    // maximum to 0xffff. With n below 16 the neutral starting values are stored, and value_range
    // takes all values itself.
    for (; i + width <= n; i += width) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
      mn = _mm256_min_epi16(mn, x);
      mx = _mm256_max_epi16(mx, x);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(mins), mn);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxs), mx);
    return i;
  }
};

}  // namespace

void counted_middles_avx2(const int16_t* values, size_t stride, size_t n, Middles* out) {
  counted_middles<Avx2>(values, stride, n, out);
}

}  // namespace ostrel::legacy::cell_search
