// The mask found as runs on a heat map's own column order, against the mask
// built over rows, and the runs carried onto other grids against the
// resampling of whole planes.
#include "defects/heatmap_runs.h"
#include "defects/heatmap_reader.h"
#include "defects/mask_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace ostrel::defects {
namespace {

// Row-major cells turned into the file's order: column after column.
std::vector<uint8_t> columns_of(const std::vector<uint8_t>& rows, size_t w, size_t h) {
  // The cell at row r, column c moves from r * w + c to c * h + r. In a map 3 wide and 2 high, row
  // 1, column 1 moves from index 4 to index 3.
  std::vector<uint8_t> out(w * h);
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c) out[c * h + r] = rows[r * w + c];
  return out;
}

// A run covers the rows from begin up to but not including end in one column. The result is row by
// row, so it can be compared directly with the mask over rows.
std::vector<uint8_t> painted(const std::vector<ColumnRun>& runs, size_t w, size_t h) {
  std::vector<uint8_t> out(w * h, 0);
  for (const ColumnRun& run : runs)
    for (uint32_t r = run.begin; r < run.end; ++r) out[r * w + run.column] = 255;
  return out;
}

// The reverse of painted: runs come out column by column and from top to bottom within each
// column.
std::vector<ColumnRun> runs_of(const std::vector<uint8_t>& mask, size_t w, size_t h) {
  std::vector<ColumnRun> runs;
  for (size_t c = 0; c < w; ++c)
    for (size_t r = 0; r < h; ++r) {
      if (mask[r * w + c] == 0) continue;
      // The column must match too: a run ending at row 3 in one column would otherwise swallow a
      // cell at row 3 of the next.
      if (!runs.empty() && runs.back().column == c && runs.back().end == r) ++runs.back().end;
      else runs.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(r), static_cast<uint32_t>(r + 1)});
    }
  return runs;
}

// Gives the same cells to both builders, to one row by row and to the other column by column, and
// requires the same mask or none from both.
void expect_same_mask(const std::vector<uint8_t>& rows, size_t w, size_t h, const HeatmapMaskParams& p) {
  const auto over_rows = threshold_heatmap_mask(rows, w, h, p);
  const auto runs = heatmap_mask_runs(columns_of(rows, w, h), w, h, p);
  ASSERT_EQ(runs.has_value(), over_rows.has_value());
  if (runs) {
    EXPECT_TRUE(painted(*runs, w, h) == *over_rows);
  }
}

TEST(HeatmapRuns, RunsPaintWhatTheMaskOverRowsPaintsOnRandomMaps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Thresholds {
    size_t min_area;
    float low, high;
  };
  const std::vector<Thresholds> thresholds = {{1, 0.5f, 0.5f},   {4, 0.4f, 0.8f}, {15, 0.3f, 0.65f},
                                              {4, 0.62f, 0.75f}, {2, 0.2f, 0.5f}, {3, 0.55f, nan},
                                              {1, nan, 0.5f},    {1, 0.0f, 0.4f}, {4, 0.3f, 0.39f}};
  std::mt19937 rng(5);
  for (const auto& [w, h] : {std::pair<size_t, size_t>{70, 50}, {31, 40}, {64, 17}, {97, 33}, {1, 60}, {200, 1}}) {
    // Noise over all bytes (ragged regions, large and small), and clean
    // film with clusters of strong cells (what maps mostly hold).
    std::vector<uint8_t> noise(w * h), clusters(w * h);
    for (auto& c : noise) c = static_cast<uint8_t>(rng() % 256);
    // At most 39, a probability of 0.15, which is below every low used here except 0 and NaN.
    for (auto& c : clusters) c = static_cast<uint8_t>(rng() % 40);
    // Each cluster spans up to three columns of one to three cells. The row limit is drawn again
    // at every step of the inner loop, so the columns end at different rows. Values run from 140
    // to 255, and the map's edges clip what would stick out.
    for (int k = 0; k < 12; ++k) {
      const size_t c0 = rng() % w, r0 = rng() % h;
      for (size_t c = c0; c < std::min(w, c0 + 3); ++c)
        for (size_t r = r0; r < std::min(h, r0 + 1 + rng() % 3); ++r)
          clusters[r * w + c] = static_cast<uint8_t>(140 + rng() % 116);
    }
    for (const std::vector<uint8_t>* cells : {&noise, &clusters})
      for (const Thresholds& t : thresholds)
        for (const std::vector<PercentileClass>& schedule :
             {std::vector<PercentileClass>{{1.0f, 1}},
              std::vector<PercentileClass>{{0.25f, 1}, {0.5f, 2}, {1.0f, 2}}}) {
          SCOPED_TRACE(::testing::Message()
                       << w << " x " << h << (cells == &noise ? " noise" : " clusters") << ", min_area " << t.min_area
                       << ", low " << t.low << ", high " << t.high << ", classes " << schedule.size());
          expect_same_mask(*cells, w, h, HeatmapMaskParams{schedule, t.min_area, t.low, t.high});
        }
  }
}

TEST(HeatmapRuns, AMeanAtTheThresholdIsSummedInRowOrder) {
  // Regions of one byte whose mean lands on the mean threshold itself: the
  // float sum decides, so the runs must sum as the rows do.
  for (const uint8_t byte : {51, 77, 102, 153, 204, 229}) {
    // Repeated adding of one float rounds along the way, so the mean can miss the byte's own
    // probability by a last digit. Adding up a subtotal for each run could round differently from
    // adding cell by cell.
    for (const size_t area : {3u, 7u, 10u, 33u, 100u}) {
      SCOPED_TRACE(::testing::Message() << "byte " << int(byte) << ", area " << area);
      // Rows of ten cells rounded up, plus an empty border on every side: area 33 takes four rows,
      // so h is 6.
      const size_t w = 12, h = (area + 9) / 10 + 2;
      std::vector<uint8_t> rows(w * h, 0);
      // An L of `area` cells: rows of ten from the top, the rest below.
      for (size_t i = 0; i < area; ++i) rows[(1 + i / 10) * w + 1 + i % 10] = byte;
      const float at = static_cast<float>(byte) / 255.0f;
      // The threshold itself and its nearest floats on either side, where one rounding step
      // changes whether the region survives.
      for (const float high : {std::nextafter(at, 0.0f), at, std::nextafter(at, 1.0f)})
        expect_same_mask(rows, w, h, HeatmapMaskParams{{{1.0f, 1}}, 1, 0.1f, high});
    }
  }
}

TEST(HeatmapRuns, SizesTheRowBuilderRefusesAreRefused) {
  // The first and last sizes below need 12 cells, one more than there are, and the other two have
  // an empty side.
  const std::vector<uint8_t> cells(11, 255);
  const HeatmapMaskParams p{{{1.0f, 1}}, 1, 0.5f, 0.5f};
  for (const auto& [columns, rows] : {std::pair<size_t, size_t>{3, 4}, {0, 4}, {4, 0}, {12, 1}}) {
    EXPECT_FALSE(heatmap_mask_runs(cells, columns, rows, p)) << columns << " x " << rows;
  }
  // The same 11 cells as one column are accepted and form a single run over all its rows.
  const auto whole = heatmap_mask_runs(cells, 1, 11, p);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (std::vector<ColumnRun>{{0, 0, 11}}));
}

TEST(HeatmapRuns, RunsResampleAsTheirPlaneDoes) {
  std::mt19937 rng(11);
  struct Grid {
    size_t w, h;
  };
  // Together the pairs shrink, enlarge and keep the size, also differently along each axis, down
  // to a single cell on either side.
  const Grid sources[] = {{37, 23}, {64, 48}, {5, 90}, {1, 1}};
  const Grid targets[] = {{5, 3}, {37, 23}, {80, 50}, {1, 1}, {13, 71}, {8, 6}};
  for (const Grid s : sources) {
    std::vector<uint8_t> mask(s.w * s.h, 0);
    // About one cell in nine is marked, which leaves mostly short runs with gaps between them.
    for (auto& m : mask) m = rng() % 9 == 0 ? 255 : 0;
    const std::vector<ColumnRun> runs = runs_of(mask, s.w, s.h);
    for (const Grid t : targets) {
      SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h << " onto " << t.w << " x " << t.h);
      EXPECT_EQ(resample_runs_max(runs, s.w, s.h, t.w, t.h),
                crop_resample_mask_max(mask, s.w, s.h, t.w, t.h, {0, 0, t.w, t.h}));
    }
  }
  EXPECT_EQ(resample_runs_max({}, 0, 4, 3, 2), std::vector<uint8_t>(6, 0)) << "no source: all clean";
}

TEST(HeatmapRuns, TheRefusalCountsEveryCell) {
  std::mt19937 rng(3);
  // Lengths around the sixteen-cell blocks and the 255-block flush.
  for (const size_t n : {1u, 15u, 16u, 17u, 4080u, 4096u, 4097u, 70001u}) {
    std::vector<uint8_t> cells(n);
    for (auto& c : cells) c = static_cast<uint8_t>(rng());
    // A cell at the level counts, so level 0 counts every cell.
    for (const unsigned level : {0u, 1u, 64u, 200u, 255u}) {
      size_t count = 0;
      for (const uint8_t c : cells) count += c >= level ? 1 : 0;
      // Limits half a cell either side of the true count, so a count off by one fails one of the
      // two checks. With 3 of 15 cells at the level, a limit of 2.5 / 15 must refuse and 3.5 / 15
      // must allow. With none, the lower limit is negative and still refuses.
      const double below = (static_cast<double>(count) - 0.5) / static_cast<double>(n);
      const double above = (static_cast<double>(count) + 0.5) / static_cast<double>(n);
      EXPECT_TRUE(refused_by({static_cast<uint8_t>(level), below}, cells)) << n << " cells, level " << level;
      EXPECT_FALSE(refused_by({static_cast<uint8_t>(level), above}, cells)) << n << " cells, level " << level;
    }
  }
}

}  // namespace
}  // namespace ostrel::defects
