// The writers' column loops: the forms the writers run give the same bytes
// and counts as the plain forms that say what they compute, over lengths
// that reach every edge of the wide loops (short tails, missing columns,
// counts that fill a counting lane).
#include "worker/heatmap_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ostrel::worker {
namespace {

// Bytes that reach 0, 128, 129 and 255 often.
std::vector<uint8_t> bytes_from(uint32_t seed, size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    const uint32_t pick = x >> 24;
    b = pick < 16 ? 128 : pick < 32 ? 129 : pick < 48 ? 255 : pick < 64 ? 0 : static_cast<uint8_t>(x >> 8);
  }
  return bytes;
}

TEST(HeatmapCells, CellColumnsMatchThePlainForm) {
  for (const size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1920, 1921}) {
    const std::vector<uint8_t> a = bytes_from(static_cast<uint32_t>(n), 2 * n);
    const std::vector<uint8_t> b = bytes_from(static_cast<uint32_t>(n) + 7, 2 * n);
    const std::pair<const uint8_t*, const uint8_t*> pairs[] = {
        {a.data(), b.data()}, {a.data(), nullptr}, {nullptr, b.data()}, {nullptr, nullptr}};
    for (const auto& [left, right] : pairs) {
      // One guard cell past the end must stay as it was.
      std::vector<uint8_t> plain(n + 1, 0x5a), fast(n + 1, 0x5a);
      cell_column_plain(left, right, n, plain.data());
      cell_column(left, right, n, fast.data());
      EXPECT_EQ(fast, plain) << n << (left ? " left" : "") << (right ? " right" : "");
      EXPECT_EQ(fast[n], 0x5a) << n;
    }
  }
}

TEST(HeatmapCells, TheCellIsTheLargestOfItsFourBytes) {
  // Cell 0 from rows 0 and 1, cell 1 from rows 2 and 3 of both columns;
  // 17 cells so that both the wide loop and its tail are seen.
  std::vector<uint8_t> a(34, 0), b(34, 0);
  a[0] = 10, a[1] = 200, b[0] = 130, b[1] = 0;
  a[2] = 1, b[3] = 255;
  a[32] = 7, b[33] = 9;
  std::vector<uint8_t> cells(17);
  cell_column(a.data(), b.data(), 17, cells.data());
  EXPECT_EQ(cells[0], 200);
  EXPECT_EQ(cells[1], 255);
  EXPECT_EQ(cells[2], 0);
  EXPECT_EQ(cells[16], 9);
}

TEST(HeatmapCells, CountsMatchThePlainForm) {
  struct Case {
    size_t n;
    int fill;  // -1: mixed bytes, else every byte this value
  };
  // Runs of 255 x 16 bytes and more fill a counting lane to its top.
  const Case cases[] = {{0, -1},       {1, -1},       {15, -1},      {16, -1},        {17, -1},
                        {4079, -1},    {4080, 255},   {4081, 255},   {3840, -1},      {100000, -1},
                        {100000, 255}, {100000, 129}, {100000, 128}, {65536 + 3, 255}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = c.fill < 0 ? bytes_from(static_cast<uint32_t>(c.n), c.n)
                                                  : std::vector<uint8_t>(c.n, static_cast<uint8_t>(c.fill));
    const uint64_t plain = count_above_128_plain(bytes.data(), bytes.size());
    EXPECT_EQ(count_above_128(bytes.data(), bytes.size()), plain) << c.n << " " << c.fill;
    if (c.fill >= 0) {
      EXPECT_EQ(plain, c.fill > 128 ? c.n : 0u) << c.n << " " << c.fill;
    }
  }
}

}  // namespace
}  // namespace ostrel::worker
