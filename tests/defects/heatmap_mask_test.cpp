/*
 * Checks the step from a heat map of confidence bytes to a defect mask of 0 and 255. Small maps
 * drawn as text pin down the rules for area, mean and connection one at a time. Random maps are
 * then compared with a plain reference that builds its mask from the region lists of the
 * hysteresis step. The remaining cases cover those region records, the percentile schedules,
 * refused sizes, and the parameters derived from map scale and preset.
 */
#include "defects/heatmap_mask.h"

#include "support/log_capture.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace ostrel::defects {
namespace {

using testing::plane_from_rows;

// A single class at percentile 1.0 has the largest area as its threshold, so every region fits it
// and only min_area, low and high decide.
HeatmapMaskParams params(size_t min_area, float low, float high) {
  return {{PercentileClass{1.0f, 1}}, min_area, low, high};
}

struct MaskCase {
  const char* name;
  // '#' is a cell of probability 1 and '.' one of 0; 'a' is the byte 153, which is 0.6.
  std::vector<std::string> cells;
  HeatmapMaskParams params;
  // A map where nothing survives gives no mask at all, not a mask of zeros.
  std::optional<std::vector<std::string>> expected;  // none: no mask
};

TEST(HeatmapMask, RegionsSurviveByAreaAndMeanProbability) {
  // Exactly the probability of an 'a' cell. Used as both low and high, it shows that both
  // comparisons include equality: two such cells have a mean of exactly this value.
  const float low_exact = 153.0f / 255.0f;
  const std::vector<MaskCase> cases = {
      {"three cells are below min_area 4", {".....", ".##..", "..#..", "....."}, params(4, 0.4f, 0.8f), std::nullopt},
      {"four cells survive exactly",
       {".....", ".##..", ".##..", "....."},
       params(4, 0.4f, 0.8f),
       std::vector<std::string>{".....", ".##..", ".##..", "....."}},
      {"corner-touching cells are two regions of one cell", {"#...", ".#..", "...."}, params(2, 0.4f, 0.8f), std::nullopt},
      {"corner-touching cells each survive on their own",
       {"#...", ".#..", "...."},
       params(1, 0.4f, 0.8f),
       std::vector<std::string>{"#...", ".#..", "...."}},
      {"mean 0.6 is below high 0.8", {"aaa", "aaa"}, params(1, 0.4f, 0.8f), std::nullopt},
      {"mean 0.9 reaches high 0.8", {"bbb", "...", "bb."}, params(1, 0.4f, 0.8f),
       std::vector<std::string>{"###", "...", "##."}},
      {"no cell reaches low", {"aa", "aa"}, params(1, 0.7f, 0.7f), std::nullopt},
      {"a cell at exactly low seeds, a mean at exactly high survives",
       {"....", ".aa.", "...."},
       params(2, low_exact, low_exact),
       std::vector<std::string>{"....", ".##.", "...."}},
      {"a weak tail below low is not part of the region",
       {"##a..", "....."},
       params(2, 0.7f, 0.8f),
       std::vector<std::string>{"##...", "....."}},
  };
  // In the weak tail case the 'a' would leave the mean at 2.6 / 3 = 0.87, still above high 0.8, so
  // only low can keep it out of the mask. The corner-touching cases show that regions join along
  // edges and not diagonally: with min_area 2, two diagonal cells are both dropped.
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t w = c.cells[0].size(), h = c.cells.size();
    const auto mask = threshold_heatmap_mask(plane_from_rows(c.cells), w, h, c.params);
    // Stops here on a mismatch, because the comparison below reads the expected rows whenever
    // there is a mask.
    ASSERT_EQ(mask.has_value(), c.expected.has_value());
    if (mask) {
      EXPECT_EQ(*mask, plane_from_rows(*c.expected));
    }
  }
}

// The mask built the plain way: the regions' cell lists from the labelled
// probability array, the class thresholds over their areas, and each fitting
// region's cells painted.
std::optional<std::vector<uint8_t>> mask_from_region_lists(const std::vector<uint8_t>& cells, size_t width,
                                                           size_t height, const HeatmapMaskParams& p) {
  const auto found = hysteresis_defect_mask(heatmap_to_probabilities(cells, width, height), p.min_area, p.low, p.high);
  // Also guarantees n is at least 1 below, so n - 1 cannot wrap around.
  if (!found.ok() || found->regions.empty()) return std::nullopt;
  std::vector<float> sorted;
  for (const DefectRegion& r : found->regions) sorted.push_back(static_cast<float>(r.area));
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  std::vector<uint8_t> mask(width * height, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto area = static_cast<float>(found->regions[i].area);
    bool fits = false;
    // Each class's threshold is interpolated between the sorted areas. For areas 1, 2, 4 and 10
    // and percentile 0.5, pos is 1.5, so the threshold lies halfway between 2 and 4, at 3, and the
    // regions of 1 and 2 cells fit. Fitting one class is enough, so a class at 1.0 admits every
    // region.
    for (const PercentileClass& k : p.threshold_percentiles) {
      const float pos = k.percentile * static_cast<float>(n - 1);
      const auto lo = static_cast<size_t>(std::floor(pos));
      const size_t hi = std::min(static_cast<size_t>(std::ceil(pos)), n - 1);
      fits = fits || sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<float>(lo)) >= area;
    }
    if (!fits) continue;
    // Regions and cell lists share the index i, and each cell is a (row, column) pair.
    for (const auto& [r, c] : found->cells[i]) mask[r * width + c] = 255;
  }
  return mask;
}

TEST(HeatmapMask, MasksMatchTheRegionListsOnRandomMaps) {
  // Uniform noise makes ragged regions that merge from below (U shapes,
  // combs); widths around the 32-cell skip block test its edges.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Thresholds {
    size_t min_area;
    float low, high;
  };
  // The NaN rows require both builders to treat an unordered comparison alike. Low 0 makes every
  // cell part of one region, and 153 / 255 falls exactly on a byte value that the noise can
  // contain.
  const std::vector<Thresholds> thresholds = {{1, 0.5f, 0.5f},         {4, 0.4f, 0.8f},  {15, 0.3f, 0.65f},
                                              {4, 0.62f, 0.75f},       {2, 0.2f, 0.5f},  {1, 153.0f / 255.0f, 0.7f},
                                              {3, 0.55f, nan},         {1, nan, 0.5f},   {1, 0.0f, 0.4f}};
  // A fixed seed gives the same maps on every run, so a failing case can be repeated.
  std::mt19937 rng(21);
  // Counts the cases with a mask, out of 6 sizes × 9 thresholds × 2 schedules = 108. Without it
  // the test could pass by comparing none with none.
  size_t compared = 0;
  for (const auto& [w, h] : {std::pair<size_t, size_t>{70, 50}, {31, 40}, {64, 17}, {97, 33}, {1, 60}, {200, 1}}) {
    std::vector<uint8_t> cells(w * h);
    for (auto& c : cells) c = static_cast<uint8_t>(rng() % 256);
    for (const Thresholds& t : thresholds) {
      for (const std::vector<PercentileClass>& schedule :
           {std::vector<PercentileClass>{{1.0f, 1}}, std::vector<PercentileClass>{{0.25f, 1}, {0.5f, 2}, {1.0f, 2}}}) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h << ", min_area " << t.min_area << ", low " << t.low
                                          << ", high " << t.high << ", classes " << schedule.size());
        const HeatmapMaskParams p{schedule, t.min_area, t.low, t.high};
        const auto expected = mask_from_region_lists(cells, w, h, p);
        // Compares the optionals themselves, so both sides must also agree on when there is no
        // mask.
        EXPECT_EQ(threshold_heatmap_mask(cells, w, h, p), expected);
        compared += expected.has_value() ? 1 : 0;
      }
    }
  }
  EXPECT_GT(compared, 50u);  // most cases paint something, so the masks are compared
}

TEST(HeatmapMask, RegionRecordsListCellsRowByRowOverTheBox) {
  // Cells (3, 3) and (4, 4) touch only at a corner, which makes two regions of 5 and 2 cells.
  const auto cells = plane_from_rows({"......", ".#....", ".###..", "...#..", "....##"});
  const auto found = hysteresis_defect_mask(heatmap_to_probabilities(cells, 6, 5), 1, 0.5f, 0.5f);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->regions.size(), 2u);
  const std::vector<Cell> first = {{1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 3}};
  EXPECT_EQ(found->cells[0], first);
  EXPECT_EQ(found->regions[0], (DefectRegion{0, 1, 1, 3, 3, 5}));
  // The fields are the region's index, the corner of its box, the box's width and height, and its
  // area: two cells side by side give 2, 1 and 2.
  EXPECT_EQ(found->regions[1], (DefectRegion{1, 4, 4, 2, 1, 2}));
  // Each '#' has probability 1, so the sum equals the number of cells.
  EXPECT_FLOAT_EQ(sum_f32_at_cells(first, heatmap_to_probabilities(cells, 6, 5)), 5.0f);

  // Here an empty input is an error with a message, while the mask function answers bad sizes with
  // no mask and no log line.
  const auto empty = hysteresis_defect_mask(cv::Mat(), 1, 0.5f, 0.5f);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "probabilities array is empty");
}

TEST(HeatmapMask, EquivalentSchedulesGiveTheSameMask) {
  // Regions of 1, 2, 4 and 6 cells, so the middle class splits them.
  const auto cells = plane_from_rows({"#.##.###", "......##", "##......", "##..#..."});
  auto one = params(1, 0.5f, 0.5f);
  auto two = one;
  // The last class, at 1.0, already admits every region, so the class before it cannot change the
  // mask. The second members, 7 and 9, must not affect it either.
  two.threshold_percentiles = {{0.5f, 7}, {1.0f, 9}};
  const auto a = threshold_heatmap_mask(cells, 8, 4, one);
  const auto b = threshold_heatmap_mask(cells, 8, 4, two);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, b);
  // With min_area 1 and only full or empty cells, every cell that is not 0 must be painted.
  std::vector<uint8_t> every(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) every[i] = cells[i] != 0 ? 255 : 0;
  EXPECT_EQ(*a, every);
}

TEST(HeatmapMask, InvalidSchedulesGiveNoMaskAndLogNothing) {
  const auto with_region = plane_from_rows({"##", "##"});
  const auto without_region = plane_from_rows({"..", ".."});
  // Each schedule breaks one rule: the last percentile is 1.0, they rise strictly, each lies above
  // 0 and at most 1.0, and there is at least one.
  const std::vector<std::pair<std::vector<PercentileClass>, const char*>> schedules = {
      {{{0.5f, 1}}, "Final percentile must be 1.0, got 0.5"},
      {{{0.5f, 1}, {0.5f, 2}}, "Percentiles must be strictly increasing; index 1 (0.5) ≤ previous (0.5)"},
      {{{0.0f, 1}, {1.0f, 1}}, "Percentile at index 0 must be in (0, 1.0], got 0"},
      {{}, "threshold_percentiles must be non-empty"},
  };
  for (const auto& [schedule, why] : schedules) {
    SCOPED_TRACE(why);
    HeatmapMaskParams p{schedule, 1, 0.5f, 0.5f};
    // The schedule's fault is refused, and its message goes nowhere.
    EXPECT_EQ(validate_percentile_schedule(schedule).error().message, why);
    // Made anew for each schedule, so lines from an earlier one cannot be counted here.
    ostrel::testing::LogCapture log;
    EXPECT_FALSE(threshold_heatmap_mask(with_region, 2, 2, p).has_value());
    EXPECT_TRUE(log.lines().empty());

    // With nothing surviving the schedule is never looked at.
    EXPECT_FALSE(threshold_heatmap_mask(without_region, 2, 2, p).has_value());
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(HeatmapMask, BadSizesAndShortWindowsGiveNoMaskAndLogNothing) {
  const std::vector<uint8_t> cells(11, 255);
  struct SizeCase {
    size_t width, height;
  };
  // 3 × 4 and 12 × 1 need 12 cells, one more than there are; the other two have an empty side.
  for (const SizeCase s : {SizeCase{3, 4}, SizeCase{0, 4}, SizeCase{4, 0}, SizeCase{12, 1}}) {
    SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height);
    ostrel::testing::LogCapture log;
    EXPECT_FALSE(threshold_heatmap_mask(cells, s.width, s.height, params(1, 0.5f, 0.5f)).has_value());
    EXPECT_TRUE(heatmap_to_probabilities(cells, s.width, s.height).empty());
    EXPECT_TRUE(log.lines().empty());
  }
  // The same cells as a window they do fill give a mask.
  EXPECT_TRUE(threshold_heatmap_mask(cells, 11, 1, params(1, 0.5f, 0.5f)).has_value());
}

TEST(HeatmapMask, CallerParametersFollowTheMapScaleAndPreset) {
  struct AreaCase {
    uint32_t map_width, scan_width;
    size_t min_area;
  };
  // The expected areas agree with 15 × scale², rounded and never below 1: half scale gives 3.75,
  // so 4, and a tenth gives 0.15, so 1. A scan width of 0 has no scale and takes the full 15.
  for (const AreaCase c : {AreaCase{1440, 2880, 4}, AreaCase{1441, 2883, 4}, AreaCase{2880, 2880, 15},
                           AreaCase{0, 0, 15}, AreaCase{100, 1000, 1}, AreaCase{720, 2880, 1}}) {
    EXPECT_EQ(heatmap_min_area(c.map_width, c.scan_width), c.min_area) << c.map_width << "/" << c.scan_width;
  }
  using P = std::pair<float, float>;
  EXPECT_EQ(heatmap_thresholds(HeatmapKind::dust, 0), (P{0.4f, 0.8f}));
  EXPECT_EQ(heatmap_thresholds(HeatmapKind::scratches, 1), (P{0.3f, 0.65f}));
  EXPECT_EQ(heatmap_thresholds(HeatmapKind::dust, 2), (P{0.2f, 0.5f}));
  EXPECT_EQ(heatmap_thresholds(HeatmapKind::infrared, 0), (P{0.4f, 0.52f}));
  EXPECT_EQ(heatmap_thresholds(HeatmapKind::infrared, 2), (P{0.25f, 0.325f}));
  // Presets 0 to 2 have thresholds; 3 has none, and the result is empty instead of falling back to
  // a neighbour.
  EXPECT_FALSE(heatmap_thresholds(HeatmapKind::dust, 3).has_value());
  const auto p = heatmap_mask_params(HeatmapKind::dust, 1, 1440, 2880);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->min_area, 4u);
  ASSERT_EQ(p->threshold_percentiles.size(), 1u);
  EXPECT_EQ(p->threshold_percentiles[0].percentile, 1.0f);
}

}  // namespace
}  // namespace ostrel::defects
