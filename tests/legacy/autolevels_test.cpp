// Automatic levels: the cell grid, the percentile, and the frame solver on
// grids whose densities are known, and on the frames of the test roll.
#include "legacy/autolevels.h"

#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace ostrel::legacy {
namespace {

TEST(AutolevelsPercentile, InterpolatesBetweenOrderStatistics) {
  struct Case {
    std::vector<float> values;
    float p;
    float expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 50, 2.5f}, {{1, 2, 3, 4}, 0, 1},      {{1, 2, 3, 4}, 100, 4}, {{1, 2, 3, 4}, 150, 4},
      {{4, 1, 3, 2}, 25, 1.75f}, {{1, 2, 3, 4}, -10, 1},   {{7}, 99.5f, 7},        {{}, 50, 0},
      {{10, 0}, 30, 3},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(autolevels_percentile(c.values, c.p), c.expected) << c.p;
}

TEST(AutolevelsCellGrid, SideAndCountsFollowTheLongerSide) {
  struct Case {
    uint32_t w, h, side, columns, rows;
  };
  for (const Case& c : {Case{720, 100, 2, 360, 50}, Case{100, 100, 2, 50, 50}, Case{5760, 3840, 16, 360, 240},
                        Case{721, 5, 3, 240, 1}, Case{1, 40, 2, 0, 0}}) {
    std::vector<uint16_t> rgb(size_t{c.w} * c.h * 3, 1000);
    const CellGrid grid = autolevels_cell_grid(rgb, c.w, c.h);
    EXPECT_EQ(autolevels_cell_side(c.w, c.h), c.side);
    EXPECT_EQ(grid.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(grid.rows, c.rows);
    EXPECT_EQ(grid.cells.size(), size_t{c.columns} * c.rows);
  }
}

// One cell filled with the values v[0..s*s) (times 257) in a scrambled order;
// its median must be the middle value, or the mean of the middle two.
TEST(AutolevelsCellGrid, CellsAreChannelMedians) {
  struct Case {
    uint32_t w, h;  // chosen so that the first cell has side s
    uint32_t s;
  };
  for (const Case& c : {Case{4, 4, 2}, Case{721, 3, 3}, Case{5760, 16, 16}}) {
    std::vector<uint16_t> rgb(size_t{c.w} * c.h * 3, 0);
    const uint32_t n = c.s * c.s;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t value = (k * 7919) % n;  // a permutation of 0..n-1 (n and 7919 share no factor)
      const size_t at = (size_t{k / c.s} * c.w + k % c.s) * 3;
      rgb[at] = static_cast<uint16_t>(value * 257);
      rgb[at + 1] = static_cast<uint16_t>((n - 1 - value) * 257);
      rgb[at + 2] = 50 * 257;
    }
    const CellGrid grid = autolevels_cell_grid(rgb, c.w, c.h);
    ASSERT_FALSE(grid.cells.empty());
    const float middle = (n - 1) / 2.0f;  // of 0..n-1, for odd and even n alike
    EXPECT_FLOAT_EQ(grid.cells[0][0], middle) << c.s;
    EXPECT_FLOAT_EQ(grid.cells[0][1], middle);
    EXPECT_FLOAT_EQ(grid.cells[0][2], 50.0f);
  }
}

// Cells of side 16 whose values are spread narrowly, widely, in two far
// clusters or all equal: each cell must match a plain sort of its values.
TEST(AutolevelsCellGrid, MediansMatchAFullSortWhateverTheSpread) {
  struct Case {
    const char* name;
    std::function<uint16_t(std::mt19937&)> value;
  };
  const Case cases[] = {
      {"narrow", [](std::mt19937& r) { return static_cast<uint16_t>(3000 + r() % 40); }},
      {"wide", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 65536); }},
      {"two clusters", [](std::mt19937& r) { return static_cast<uint16_t>(r() % 2 ? 65535 - r() % 5 : r() % 5); }},
      {"equal", [](std::mt19937&) { return uint16_t{1234}; }},
  };
  constexpr uint32_t w = 5760, h = 32;  // side 16: 360 x 2 cells of 256 values
  for (const Case& c : cases) {
    std::mt19937 random(7);
    std::vector<uint16_t> rgb(size_t{w} * h * 3);
    for (auto& v : rgb) v = c.value(random);
    const CellGrid grid = autolevels_cell_grid(rgb, w, h);
    ASSERT_EQ(grid.cells.size(), 720u);
    for (uint32_t cell = 0; cell < 720; ++cell)
      for (int ch = 0; ch < 3; ++ch) {
        std::vector<uint16_t> values;
        for (uint32_t y = (cell / 360) * 16; y < (cell / 360) * 16 + 16; ++y)
          for (uint32_t x = (cell % 360) * 16; x < (cell % 360) * 16 + 16; ++x)
            values.push_back(rgb[(size_t{y} * w + x) * 3 + ch]);
        std::sort(values.begin(), values.end());
        const float expected = (values[127] / 257.0f + values[128] / 257.0f) / 2.0f;
        ASSERT_EQ(grid.cells[cell][ch], expected) << c.name << " cell " << cell << " channel " << ch;
      }
  }
}

constexpr Triple base{220.0f, 200.0f, 180.0f};

// A grid whose cell i has densities dense_c × f(i) over `base`.
CellGrid density_grid(uint32_t columns, uint32_t rows, const Triple& dense,
                      const std::function<Triple(uint32_t, uint32_t)>& fraction) {
  CellGrid grid;
  grid.columns = columns;
  grid.rows = rows;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x) {
      const Triple f = fraction(x, y);
      Triple v{};
      for (int c = 0; c < 3; ++c) v[c] = base[c] * std::pow(10.0f, -dense[c] * f[c]);
      grid.cells.push_back(v);
    }
  return grid;
}

// A neutral scene: a ramp over 0.05 .. 0.85 with a dense block of 1 in the
// last tenth of the rows.
Triple neutral_scene(uint32_t x, uint32_t y, uint32_t columns, uint32_t rows) {
  const float f = y >= rows * 9 / 10 ? 1.0f : 0.05f + 0.8f * static_cast<float>(x + y * columns) / (columns * rows);
  return {f, f, f};
}

TEST(SolveFrameAutolevels, NeedsSixtyFourUsableCells) {
  struct Case {
    uint32_t unusable;
    bool result;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    CellGrid grid = density_grid(8, 8, {1, 1, 1}, [](uint32_t x, uint32_t y) {
      const float f = static_cast<float>(x + 8 * y) / 64.0f;
      return Triple{f, f, f};
    });
    // Out of range at either end: exactly 0.5 and 253.5 are not usable.
    if (c.unusable) grid.cells[5] = {253.5f, 100.0f, 100.0f};
    EXPECT_EQ(solve_frame_autolevels(grid, base).has_value(), c.result);
    if (c.unusable) {
      grid.cells[5] = {100.0f, 0.5f, 100.0f};
      EXPECT_FALSE(solve_frame_autolevels(grid, base).has_value());
    }
  }
}

TEST(SolveFrameAutolevels, NeutralDenseAreaIsSharedAndGivesItsBlackPoint) {
  const Triple dense{1.2f, 1.4f, 1.6f};
  const CellGrid grid =
      density_grid(60, 40, dense, [](uint32_t x, uint32_t y) { return neutral_scene(x, y, 60, 40); });
  const auto solved = solve_frame_autolevels(grid, base);
  ASSERT_TRUE(solved.has_value());
  EXPECT_TRUE(solved->shared);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(solved->black[c], base[c] * std::pow(10.0f, -dense[c]), 1e-3f);
  // A neutral scene needs no mid-tone bend, and has the neutral references.
  EXPECT_GT(solved->confidence, 0.5f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(solved->crossover[c], 0.0f, 1e-4f);
  EXPECT_GT(solved->range, 0.5f);
  EXPECT_GT(solved->anchor, 0.0f);
  EXPECT_LT(solved->anchor, 1.0f);
}

TEST(SolveFrameAutolevels, ColouredDenseAreaTakesEachChannelsOwnPercentile) {
  const Triple dense{1.2f, 1.4f, 1.6f};
  // The dense block alternates between cells thin in blue and cells thin
  // in red: its densest cells are far from neutral.
  const CellGrid grid = density_grid(60, 40, dense, [](uint32_t x, uint32_t y) {
    if (y < 36) return neutral_scene(x, y, 60, 40);
    return x % 2 == 0 ? Triple{1.0f, 1.0f, 0.4f} : Triple{0.4f, 1.0f, 1.0f};
  });
  const auto solved = solve_frame_autolevels(grid, base);
  ASSERT_TRUE(solved.has_value());
  EXPECT_FALSE(solved->shared);
  // Each channel's own 99.5th percentile is its densest value.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(solved->black[c], base[c] * std::pow(10.0f, -dense[c]), 1e-3f);
}

TEST(SolveFrameAutolevels, BlackPointsStayBelowTheBase) {
  struct Case {
    float base, cell, black;
  };
  // base 2 leaves only 1 for the black point, from either side.
  for (const Case& c : {Case{2, 0.6f, 1}, Case{2, 1.9f, 1}}) {
    CellGrid grid;
    grid.columns = 8;
    grid.rows = 8;
    grid.cells.assign(64, Triple{c.cell, c.cell, c.cell});
    const auto solved = solve_frame_autolevels(grid, {c.base, c.base, c.base});
    ASSERT_TRUE(solved.has_value());
    for (float b : solved->black) EXPECT_FLOAT_EQ(b, c.black);
  }
}

TEST(SolveFrameAutolevels, CrossoversNeedBothNeutralBands) {
  // Two flat tones, none in the mid band: no crossover and no confidence.
  const CellGrid grid = density_grid(40, 40, {1, 1, 1}, [](uint32_t x, uint32_t) {
    const float f = x < 20 ? 0.1f : 1.0f;
    return Triple{f, f, f};
  });
  const auto solved = solve_frame_autolevels(grid, base);
  ASSERT_TRUE(solved.has_value());
  EXPECT_EQ(solved->confidence, 0.0f);
  EXPECT_EQ(solved->crossover, (Triple{0, 0, 0}));
}

TEST(SolveFrameAutolevels, MidTonesLighterInRedBendRedDown) {
  const Triple dense{1.2f, 1.2f, 1.2f};
  const CellGrid grid = density_grid(60, 40, dense, [](uint32_t x, uint32_t y) {
    Triple f = neutral_scene(x, y, 60, 40);
    // Red a little thinner (lighter in the positive) in the mid-tones only.
    if (f[0] > 0.35f && f[0] < 0.65f) f[0] -= 0.06f;
    return f;
  });
  const auto solved = solve_frame_autolevels(grid, base);
  ASSERT_TRUE(solved.has_value());
  EXPECT_GT(solved->confidence, 0.0f);
  EXPECT_LT(solved->crossover[0], -0.001f);
  EXPECT_GT(solved->crossover[1], 0.0f);
}

TEST(SolveFrameAutolevels, RecoversTheTestRollsBlackPoints) {
  auto roll = ostrel::testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  auto scan = pipeline::open_scan_file(roll->folder / "image.tiff");
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  for (const auto& frame : roll->frames) {
    auto image = pipeline::read_frame_columns_rgb16(*scan, roll->width, 4, (frame.x_start + frame.x_end) / 2.0f,
                                                    static_cast<float>(frame.x_end - frame.x_start));
    ASSERT_TRUE(image.ok());
    const CellGrid grid = autolevels_cell_grid(image->pixels, image->width, image->height);
    const auto solved = solve_frame_autolevels(grid, roll->base);
    ASSERT_TRUE(solved.has_value());
    EXPECT_TRUE(solved->shared);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(solved->black[c], frame.black[c], frame.black[c] * 0.01f) << c;
  }
}

}  // namespace
}  // namespace ostrel::legacy
