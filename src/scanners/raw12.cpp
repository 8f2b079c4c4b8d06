// Input: packed RAW12 bytes, h rows of w pixels. Output: u16 values 0..4095,
// a plane h wide and w high. The turn runs in bands of 32 sensor rows: a
// band is unpacked into a small row-major buffer, then turned in 8 × 8
// blocks (SSE2, part of every x86-64), each block's columns written as 8
// consecutive values of 8 output rows.

#include "scanners/raw12.h"

#include <algorithm>

#include <immintrin.h>

namespace ostrel::scanners {
namespace {

constexpr size_t band_rows = 32;

// Pixel i of the frame; 0 when its bytes are not all there.
uint16_t pixel_at(std::span<const uint8_t> packed, size_t i, size_t available) {
  if (i >= available) return 0;
  const uint8_t* b = packed.data() + 3 * (i / 2);
  if (i % 2 == 0) return static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));
  return static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);
}

// Eight pixels from each 12 bytes while 16 bytes can be read: the bytes of
// each pixel are gathered into one 16-bit lane (b2 low, b0 or b1 high), and
// shifts and masks take the 12 bits. Returns the pixel pairs done.
__attribute__((target("ssse3"))) size_t unpack_pairs_ssse3(const uint8_t* b, size_t pairs, uint16_t* dst) {
  const __m128i gather = _mm_setr_epi8(2, 0, 2, 1, 5, 3, 5, 4, 8, 6, 8, 7, 11, 9, 11, 10);
  const __m128i keep_shifted = _mm_setr_epi16(0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1);
  const __m128i keep_low = _mm_setr_epi16(0x000F, 0, 0x000F, 0, 0x000F, 0, 0x000F, 0);
  size_t done = 0;
  // Four pairs per step; the load reads 16 bytes, 4 beyond the step's 12.
  for (; done + 4 + 2 <= pairs; done += 4, b += 12, dst += 8) {
    const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), gather);
    const __m128i px = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), keep_shifted), _mm_and_si128(x, keep_low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), px);
  }
  return done;
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// Unpacks frame pixels [first, first + count) into dst.
void unpack_run(std::span<const uint8_t> packed, size_t first, size_t count, uint16_t* dst, size_t available) {
  size_t i = first;
  const size_t end = first + count;
  if (i % 2 == 1 && i < end) *dst++ = pixel_at(packed, i++, available);
  // Whole pairs while all their bytes are there.
  const size_t pairs_end = std::min(end, available) & ~size_t{1};
  const uint8_t* b = packed.data() + 3 * (i / 2);
  if (i < pairs_end && has_ssse3()) {
    const size_t done = unpack_pairs_ssse3(b, (pairs_end - i) / 2, dst);
    i += 2 * done;
    b += 3 * done;
    dst += 2 * done;
  }
  for (; i < pairs_end; i += 2, b += 3) {
    dst[0] = static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));  // first pixel: high 8 bits, low nibble of b2
    dst[1] = static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);      // second pixel: high 8 bits, high nibble of b2
    dst += 2;
  }
  for (; i < end; ++i) *dst++ = pixel_at(packed, i, available);
}

// Turns an 8 × 8 block: row k of the result is column k of the source.
// src rows are `src_stride` values apart; dst[k] receives the column.
void turn_block_8x8(const uint16_t* src, size_t src_stride, uint16_t* const dst[8]) {
  __m128i r[8];
  for (size_t i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * src_stride));
  // Three rounds of interleaving make the transpose.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i c[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                        _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                        _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
  for (size_t k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[k]), c[k]);
}

// Writes a band of `rows` sensor rows (row-major, w wide) into the plane:
// sensor column x becomes output row w − 1 − x, from column y0 on.
void turn_band(const uint16_t* band, size_t rows, size_t w, size_t h, size_t y0, uint16_t* plane) {
  const size_t rows8 = rows & ~size_t{7};
  const size_t w8 = w & ~size_t{7};
  for (size_t x = 0; x < w8; x += 8) {
    for (size_t r = 0; r < rows8; r += 8) {
      uint16_t* dst[8];
      for (size_t k = 0; k < 8; ++k) dst[k] = plane + (w - 1 - (x + k)) * h + y0 + r;
      turn_block_8x8(band + r * w + x, w, dst);
    }
  }
  // What the 8 × 8 blocks leave over: the last rows, and the last columns.
  for (size_t x = 0; x < w; ++x) {
    uint16_t* dst = plane + (w - 1 - x) * h + y0;
    const size_t from = x < w8 ? rows8 : 0;
    for (size_t r = from; r < rows; ++r) dst[r] = band[r * w + x];
  }
}

}  // namespace

std::vector<uint16_t> unpack_raw12_rotated(std::span<const uint8_t> packed, size_t w, size_t h) {
  std::vector<uint16_t> plane(w * h);
  if (w == 0 || h == 0) return plane;
  const size_t available = std::min(w * h, packed.size() / 3 * 2);
  std::vector<uint16_t> band(band_rows * w);
  for (size_t y0 = 0; y0 < h; y0 += band_rows) {
    const size_t rows = std::min(band_rows, h - y0);
    unpack_run(packed, y0 * w, rows * w, band.data(), available);
    turn_band(band.data(), rows, w, h, y0, plane.data());
  }
  return plane;
}

}  // namespace ostrel::scanners
