/*
 * Reduces pairs of scan columns to half-resolution cells and counts bytes above the threshold,
 * sixteen at a time where SSE2 exists. The vector forms handle whole groups of sixteen and finish
 * the remainder one by one; elsewhere they forward to the plain forms. Both forms must keep giving
 * identical results.
 */
#include "worker/heatmap_cells.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::worker {

void cell_column_plain(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* cells) {
  std::memset(cells, 0, n);
  for (const uint8_t* column : {a, b}) {
    if (column == nullptr) continue;
    for (size_t r = 0; r < n; ++r) cells[r] = std::max(cells[r], std::max(column[2 * r], column[2 * r + 1]));
  }
}

uint64_t count_above_128_plain(const uint8_t* bytes, size_t n) {
  return static_cast<uint64_t>(std::count_if(bytes, bytes + n, [](uint8_t b) { return b > heatmap_count_threshold; }));
}

#if defined(__SSE2__)

namespace {

// Sixteen cells from 32 bytes (rows 2r and 2r + 1 side by side): the
// larger byte of each 16-bit lane, packed.
__m128i pair_maxima(__m128i low, __m128i high) {
  // Masking and shifting split each lane into its two rows, widened to 0..255, so the signed
  // 16-bit maximum orders them correctly.
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i first = _mm_max_epi16(_mm_and_si128(low, low_bytes), _mm_srli_epi16(low, 8));
  const __m128i second = _mm_max_epi16(_mm_and_si128(high, low_bytes), _mm_srli_epi16(high, 8));
  // No lane exceeds 255, so the saturating pack changes no value.
  return _mm_packus_epi16(first, second);
}

__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void cell_column(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* cells) {
  if (a == nullptr && b == nullptr) {
    std::memset(cells, 0, n);
    return;
  }
  // One column alone is paired with itself.
  if (a == nullptr) a = b;
  if (b == nullptr) b = a;
  size_t r = 0;
  // Sixteen cells consume 32 bytes of each column, so the condition on r also keeps the loads
  // within 2n bytes.
  for (; r + 16 <= n; r += 16) {
    const __m128i low = _mm_max_epu8(load(a + 2 * r), load(b + 2 * r));
    const __m128i high = _mm_max_epu8(load(a + 2 * r + 16), load(b + 2 * r + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + r), pair_maxima(low, high));
  }
  for (; r < n; ++r) cells[r] = std::max(std::max(a[2 * r], a[2 * r + 1]), std::max(b[2 * r], b[2 * r + 1]));
}

uint64_t count_above_128(const uint8_t* bytes, size_t n) {
  // With the top bit flipped, a byte above 128 is a signed byte above 0.
  // Each lane counts at most 255 of them before the lanes are summed.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  uint64_t total = 0;
  size_t i = 0;
  while (i + 16 <= n) {
    // Stops at the last whole group or after 255 rounds, before a lane could wrap. For n = 5000
    // the passes end at 4080 and 4992, leaving 8 bytes for the plain count.
    const size_t end = std::min(n - n % 16, i + 255 * 16);
    __m128i lanes = zero;
    for (; i < end; i += 16) {
      const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(load(bytes + i), flip), zero);
      // A true comparison is -1 in its lane, so subtracting it adds one.
      lanes = _mm_sub_epi8(lanes, above);
    }
    // Sums the lanes into two 64-bit halves, eight lanes each, which are then added together.
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return total + count_above_128_plain(bytes + i, n - i);
}

#else

void cell_column(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* cells) { cell_column_plain(a, b, n, cells); }

uint64_t count_above_128(const uint8_t* bytes, size_t n) { return count_above_128_plain(bytes, n); }

#endif

}  // namespace ostrel::worker
