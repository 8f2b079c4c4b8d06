// The per-channel medians of square cells of 16-bit values, the measuring
// step of the automatic levels' cell grid. Each median is found by
// counting: the k-th smallest of a cell's values is built bit by bit from
// the top, a bit kept when fewer than k + 1 values lie below it, every count
// taken over the whole cell at once with SIMD compares. The result is the
// exact order statistic, the value a full sort gives.
//
// A cell's values are gathered into a buffer of `cell_buffer_values(side)`
// values, row by row of the cell with `put_cell_run`, then measured with
// `cell_medians`:
//
//   std::vector<int16_t> cell(cell_buffer_values(s));
//   for (uint32_t y = 0; y < s; ++y) put_cell_run(row_of(y), s, cell.data(), s, y * s);
//   Triple m = cell_medians(cell.data(), s);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel::legacy {

// The length of a buffer that holds one cell of side × side pixels.
size_t cell_buffer_values(uint32_t side);

// `count` pixels of interleaved R, G, B values into the cell's buffer, at
// positions at .. at + count - 1 of the cell's side × side, row-major.
void put_cell_run(const uint16_t* rgb, size_t count, int16_t* cell, uint32_t side, size_t at);

// The cell's value per channel: the middle one of its side × side values
// divided by 257, or the mean of the two middle ones each divided by 257
// when their number is even. Every position must have been put; the buffer
// is reordered or padded on the way.
std::array<float, 3> cell_medians(int16_t* cell, uint32_t side);

}  // namespace ostrel::legacy
