// The two column loops of the heat-map writers: a cell column from two
// full-resolution columns, and the count of bytes above 128. Each has two
// forms that give the same result: the plain one says what it computes, the
// other, sixteen bytes at a time, is the one the writers use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::worker {

// Bytes above this are counted in "heatmap.json".
inline constexpr uint8_t heatmap_count_threshold = 128;

// cells[r] = the largest of a[2r], a[2r + 1], b[2r] and b[2r + 1] for r in
// [0, n); a null column adds nothing (with both null every cell is 0).
void cell_column_plain(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* cells);
void cell_column(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* cells);

// The bytes of [bytes, bytes + n) above 128.
uint64_t count_above_128_plain(const uint8_t* bytes, size_t n);
uint64_t count_above_128(const uint8_t* bytes, size_t n);

}  // namespace ostrel::worker
