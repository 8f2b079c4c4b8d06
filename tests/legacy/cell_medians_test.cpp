// The counted cell medians against the middle values of a plain sort, for
// cells of every side from 1 to 24 and a few larger ones, and for spreads
// that steer the search differently: all bits differing, a narrow range,
// equal values, two far clusters, and the extremes 0 and 65535. Both
// instruction sets' searches are checked directly, so the one this machine
// does not pick is covered too.
#include "legacy/cell_medians.h"

#include "legacy/cell_medians_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace ostrel::legacy {
namespace {

struct Spread {
  const char* name;
  std::function<uint16_t(std::mt19937&)> value;
};

const Spread spreads[] = {
    {"wide", [](std::mt19937& r) { return static_cast<uint16_t>(r()); }},
    {"narrow", [](std::mt19937& r) { return static_cast<uint16_t>(30000 + r() % 37); }},
    {"equal", [](std::mt19937&) { return uint16_t{4242}; }},
    {"two clusters", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 2 ? 65535 - r() % 3 : r() % 3); }},
    {"extremes", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 2 ? 65535 : 0); }},
    {"mostly top", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 5 ? 65535 : r() % 65535); }},
    {"mostly zero", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 5 ? 0 : r() % 65536); }},
};

// What the cell's value must be: the middle of a sorted copy, or the mean
// of the two middle values, each divided by 257.
float sorted_median(std::vector<uint16_t> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const float hi = static_cast<float>(v[n / 2]) / 257.0f;
  return n % 2 == 1 ? hi : (static_cast<float>(v[n / 2 - 1]) / 257.0f + hi) / 2.0f;
}

std::vector<uint32_t> sides() {
  std::vector<uint32_t> out;
  for (uint32_t s = 1; s <= 24; ++s) out.push_back(s);
  for (uint32_t s : {31u, 32u, 45u}) out.push_back(s);
  return out;
}

TEST(CellMedians, EqualTheMiddleOfASortForEverySideAndSpread) {
  for (const Spread& spread : spreads) {
    std::mt19937 random(11);
    for (const uint32_t side : sides()) {
      for (int trial = 0; trial < 4; ++trial) {
        const size_t n = size_t{side} * side;
        std::vector<uint16_t> rgb(n * 3);
        for (uint16_t& v : rgb) v = spread.value(random);
        // Put row by row, the way the grid gathers a cell; the buffer starts
        // out holding rubbish, which every put and the padding must cover.
        std::vector<int16_t> cell(cell_buffer_values(side), 0x1234);
        for (uint32_t y = 0; y < side; ++y)
          put_cell_run(rgb.data() + size_t{y} * side * 3, side, cell.data(), side, y * side);
        const std::array<float, 3> got = cell_medians(cell.data(), side);
        for (size_t c = 0; c < 3; ++c) {
          std::vector<uint16_t> channel(n);
          for (size_t k = 0; k < n; ++k) channel[k] = rgb[k * 3 + c];
          ASSERT_EQ(got[c], sorted_median(channel)) << spread.name << ", side " << side << ", channel " << c;
        }
      }
    }
  }
}

// A cell's runs may come in pieces, as a frame's tiles cut its rows.
TEST(CellMedians, RunsPutInPiecesGiveTheSameCell) {
  std::mt19937 random(5);
  constexpr uint32_t side = 16;
  std::vector<uint16_t> rgb(side * side * 3);
  for (uint16_t& v : rgb) v = static_cast<uint16_t>(random());
  std::vector<int16_t> whole(cell_buffer_values(side)), pieces(cell_buffer_values(side));
  for (uint32_t y = 0; y < side; ++y) {
    const uint16_t* row = rgb.data() + size_t{y} * side * 3;
    put_cell_run(row, side, whole.data(), side, y * side);
    const uint32_t cut = (y * 5) % side;  // 0 (one piece) up to 15
    put_cell_run(row, cut, pieces.data(), side, y * side);
    put_cell_run(row + cut * 3, side - cut, pieces.data(), side, y * side + cut);
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(cell_medians(pieces.data(), side), cell_medians(whole.data(), side));
}

// Each instruction set's search on flipped, padded values, against a sort.
TEST(CellMedians, BothSearchesFindTheTwoMiddleValues) {
  using cell_search::Middles;
  std::vector<void (*)(const int16_t*, size_t, size_t, Middles*)> searches = {cell_search::counted_middles_sse2};
  if (__builtin_cpu_supports("avx2")) searches.push_back(cell_search::counted_middles_avx2);
  for (const Spread& spread : spreads) {
    std::mt19937 random(3);
    for (const size_t n : {21u, 25u, 36u, 64u, 255u, 256u, 257u, 1000u}) {
      const size_t stride = (n + 15) / 16 * 16;
      std::vector<uint16_t> values(3 * n);
      for (uint16_t& v : values) v = spread.value(random);
      std::vector<int16_t> flipped(3 * stride, cell_search::padding);
      for (size_t c = 0; c < 3; ++c)
        for (size_t k = 0; k < n; ++k) flipped[c * stride + k] = static_cast<int16_t>(values[c * n + k] ^ 0x8000);
      for (const auto search : searches) {
        Middles m[3];
        search(flipped.data(), stride, n, m);
        for (size_t c = 0; c < 3; ++c) {
          std::vector<uint16_t> sorted(values.begin() + static_cast<ptrdiff_t>(c * n),
                                       values.begin() + static_cast<ptrdiff_t>((c + 1) * n));
          std::sort(sorted.begin(), sorted.end());
          EXPECT_EQ(m[c].lower, sorted[n % 2 == 1 ? n / 2 : n / 2 - 1]) << spread.name << " n " << n;
          EXPECT_EQ(m[c].upper, sorted[n / 2]) << spread.name << " n " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::legacy
