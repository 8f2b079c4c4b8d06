// Input: packed RAW12 bytes, h rows of w pixels, in one piece or in parts.
// Output: u16 values 0..4095, a plane h wide and w high.
//
// First a table of sensor rows: each entry points at a row's bytes where
// they lie, with 4 more bytes readable after it; a row split between two
// parts, cut short, or at the very end of the bytes is copied (whole pixel
// pairs only, zeros after) into a small side buffer instead. The plane is
// then written once, front to back, without being cleared first: in groups
// of 8 of its rows (8 sensor columns, taken from the right). For each group,
// every 8 sensor rows give an 8 × 8 block: 12 bytes of each row unpacked by
// one shuffle (SSSE3), the block turned by three rounds of interleaving
// (SSE2), its 8 columns written into the group's small buffer, which then
// goes on the end of the plane while it is still in the first-level cache.
// `unpack_raw12_rotated_reference` is the same transformation step by step;
// odd widths and processors without SSSE3 use it.

#include "scanners/raw12.h"

#include "scanners/raw12_reference.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace ostrel::scanners {
namespace {

// Bytes readable after a row in the table: the 16-byte load of the row's
// last 8 pixels uses 12.
constexpr size_t row_slack = 4;

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// The sensor rows of a frame, each with `row_slack` readable bytes after it.
struct RowTable {
  std::vector<const uint8_t*> rows;
  std::vector<uint8_t> copies;  // rows that could not be pointed at where they lie
};

// Builds the table for h rows of `row_bytes` (whole pixel pairs) from the
// parts, of which the first `whole` bytes count.
RowTable row_table(std::span<const std::span<const uint8_t>> parts, size_t row_bytes, size_t h, size_t whole) {
  RowTable table;
  table.rows.assign(h, nullptr);
  // Pass 1: point at the rows that lie whole, with their slack, in one part.
  size_t part = 0, part_start = 0;
  size_t copied = 0;
  for (size_t y = 0; y < h; ++y) {
    const size_t start = y * row_bytes;
    while (part < parts.size() && part_start + parts[part].size() <= start) part_start += parts[part++].size();
    const bool lies_whole = start + row_bytes <= whole && part < parts.size() &&
                            start + row_bytes + row_slack <= part_start + parts[part].size();
    if (lies_whole) {
      table.rows[y] = parts[part].data() + (start - part_start);
    } else {
      ++copied;
    }
  }
  if (copied == 0) return table;
  // Pass 2: copy the others, gathered from their parts.
  const size_t stride = row_bytes + row_slack;
  table.copies.assign(copied * stride, 0);
  uint8_t* next = table.copies.data();
  part = 0;
  part_start = 0;
  for (size_t y = 0; y < h; ++y) {
    if (table.rows[y] != nullptr) continue;
    const size_t start = y * row_bytes;
    const size_t end = std::min(start + row_bytes, std::max(start, whole));
    while (part < parts.size() && part_start + parts[part].size() <= start) part_start += parts[part++].size();
    size_t at = start;
    for (size_t p = part, p_start = part_start; at < end && p < parts.size(); p_start += parts[p++].size()) {
      const size_t from = at - p_start;
      const size_t n = std::min(end - at, parts[p].size() - from);
      std::memcpy(next + (at - start), parts[p].data() + from, n);
      at += n;
    }
    table.rows[y] = next;
    next += stride;
  }
  return table;
}

// Pixel x of a row.
uint16_t pixel_of(const uint8_t* row, size_t x) {
  const uint8_t* b = row + 3 * (x / 2);
  if (x % 2 == 0) return static_cast<uint16_t>(b[0] << 4 | (b[2] & 0x0F));
  return static_cast<uint16_t>(b[1] << 4 | b[2] >> 4);
}

// Eight pixels from the first 12 of 16 bytes: the bytes of each pixel
// gathered into one 16-bit lane (b2 low, b0 or b1 high), then shifts and
// masks take the 12 bits.
__attribute__((target("ssse3"))) __m128i unpack8(const uint8_t* bytes) {
  const __m128i gather = _mm_setr_epi8(2, 0, 2, 1, 5, 3, 5, 4, 8, 6, 8, 7, 11, 9, 11, 10);
  const __m128i keep_shifted = _mm_setr_epi16(0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1, 0x0FF0, -1);
  const __m128i keep_low = _mm_setr_epi16(0x000F, 0, 0x000F, 0, 0x000F, 0, 0x000F, 0);
  const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), gather);
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, 4), keep_shifted), _mm_and_si128(x, keep_low));
}

// Turns an 8 × 8 block: c[k] receives column k of the rows r.
void turn_8x8(const __m128i r[8], __m128i c[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  c[0] = _mm_unpacklo_epi64(b0, b4);
  c[1] = _mm_unpackhi_epi64(b0, b4);
  c[2] = _mm_unpacklo_epi64(b1, b5);
  c[3] = _mm_unpackhi_epi64(b1, b5);
  c[4] = _mm_unpacklo_epi64(b2, b6);
  c[5] = _mm_unpackhi_epi64(b2, b6);
  c[6] = _mm_unpacklo_epi64(b3, b7);
  c[7] = _mm_unpackhi_epi64(b3, b7);
}

// Plane rows for sensor columns [x0, x0 + 8), x0 even, into `out`: 8 rows
// of h values, the row of column x0 + 7 first.
__attribute__((target("ssse3"))) void turn_group(const uint8_t* const* rows, size_t h, size_t x0, uint16_t* out) {
  const size_t at = 3 * (x0 / 2);
  const size_t h8 = h & ~size_t{7};
  // The groups walk the rows from their ends to their starts, 12 bytes a
  // group: ask for the cache line the group after next uses, so that it
  // arrives while this one is turned.
  const size_t ahead = at >= 48 ? at - 48 : 0;
  for (size_t y = 0; y < h8; y += 8) {
    __m128i r[8];
    for (size_t k = 0; k < 8; ++k) {
      _mm_prefetch(reinterpret_cast<const char*>(rows[y + k] + ahead), _MM_HINT_T0);
      r[k] = unpack8(rows[y + k] + at);
    }
    __m128i c[8];
    turn_8x8(r, c);
    for (size_t k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (7 - k) * h + y), c[k]);
  }
  for (size_t y = h8; y < h; ++y) {
    for (size_t k = 0; k < 8; ++k) out[(7 - k) * h + y] = pixel_of(rows[y], x0 + k);
  }
}

std::vector<uint16_t> joined_reference(std::span<const std::span<const uint8_t>> parts, size_t w, size_t h) {
  std::vector<uint8_t> joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return unpack_raw12_rotated_reference(joined, w, h);
}

}  // namespace

std::vector<uint16_t> unpack_raw12_rotated_parts(std::span<const std::span<const uint8_t>> parts, size_t w, size_t h) {
  // An odd width puts every other row's first pixel in the middle of a pair.
  if (w == 0 || h == 0 || w % 2 != 0 || !has_ssse3()) return joined_reference(parts, w, h);
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  const size_t row_bytes = 3 * (w / 2);
  const size_t whole = std::min(total / 3 * 3, row_bytes * h);
  const RowTable table = row_table(parts, row_bytes, h, whole);

  std::vector<uint16_t> plane;
  plane.reserve(w * h);
  std::vector<uint16_t> group(8 * h);
  // Plane row j is sensor column w − 1 − j: first the columns right of the
  // last whole group of 8, one at a time.
  const size_t w8 = w & ~size_t{7};
  for (size_t x = w; x-- > w8;) {
    for (size_t y = 0; y < h; ++y) group[y] = pixel_of(table.rows[y], x);
    plane.insert(plane.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(h));
  }
  for (size_t x0 = w8; x0 > 0;) {
    x0 -= 8;
    turn_group(table.rows.data(), h, x0, group.data());
    plane.insert(plane.end(), group.begin(), group.end());
  }
  return plane;
}

std::vector<uint16_t> unpack_raw12_rotated(std::span<const uint8_t> packed, size_t w, size_t h) {
  const std::span<const uint8_t> one[] = {packed};
  return unpack_raw12_rotated_parts(one, w, h);
}

}  // namespace ostrel::scanners
