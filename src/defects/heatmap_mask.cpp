/*
 * Turns heat-map cells into regions of likely defects, by two routes. One takes a float matrix
 * through OpenCV's labelling and returns the cell list of each region; the other,
 * threshold_heatmap_mask, works on the bytes as runs of seed cells and returns a painted mask
 * without building cell lists. Both drop regions that are too small, then those whose mean
 * probability falls short of the high threshold. heatmap_mask_params supplies the numbers for a
 * kind and level.
 */
#include "defects/heatmap_mask.h"

#include "base/num.h"
#include "base/panic.h"
#include "base/text.h"
#include "defects/seed_runs.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace ostrel::defects {

cv::Mat heatmap_to_probabilities(std::span<const uint8_t> cells, size_t width, size_t height) {
  // Tests width * height > cells.size() without a product that could overflow: 95 cells at width
  // 10 give 9, so height 9 passes and height 10 is refused. The width is tested first, as it is
  // the divisor.
  if (width == 0 || height == 0 || height > cells.size() / width) return {};
  // cv::Mat takes its sizes as int, so larger ones must be turned away before the casts below.
  if (width > static_cast<size_t>(INT32_MAX) || height > static_cast<size_t>(INT32_MAX)) return {};
  cv::Mat out(static_cast<int>(height), static_cast<int>(width), CV_32FC1);
  for (size_t r = 0; r < height; ++r) {
    float* row = out.ptr<float>(static_cast<int>(r));
    const uint8_t* src = cells.data() + r * width;
    for (size_t c = 0; c < width; ++c) row[c] = static_cast<float>(src[c]) / 255.0f;
  }
  return out;
}

float sum_f32_at_cells(std::span<const Cell> cells, const cv::Mat& probabilities) {
  float sum = 0.0f;
  for (const auto& [row, col] : cells) {
    // The bounds are checked here because at() does not check them in a release build.
    if (row >= static_cast<size_t>(probabilities.rows) || col >= static_cast<size_t>(probabilities.cols)) {
      panic("cell ({}, {}) lies outside a {} × {} probability array", row, col, probabilities.rows, probabilities.cols);
    }
    sum += probabilities.at<float>(static_cast<int>(row), static_cast<int>(col));
  }
  return sum;
}

Result<HysteresisRegions> hysteresis_defect_mask(const cv::Mat& probabilities, size_t min_area, float low, float high) {
  if (probabilities.rows <= 0 || probabilities.cols <= 0) return fail("probabilities array is empty");
  try {
    // A matrix that is a view into a larger one has gaps between its rows; cloning packs them. A
    // continuous one is shared, not copied, and is only read below.
    cv::Mat probs = probabilities.isContinuous() ? probabilities : probabilities.clone();
    if (!probs.isContinuous()) return fail("probabilities array is not contiguous after layout conversion");
    if (probs.type() != CV_32FC1) return fail("probabilities array is not one channel of 32-bit floats");

    // Seeds: cells at or above `low`; a NaN compares false and stays clean.
    cv::Mat seeds = cv::Mat::zeros(probs.rows, probs.cols, CV_8UC1);
    for (int r = 0; r < probs.rows; ++r) {
      const float* p = probs.ptr<float>(r);
      uint8_t* s = seeds.ptr<uint8_t>(r);
      for (int c = 0; c < probs.cols; ++c) s[c] = p[c] >= low ? 255 : 0;
    }

    cv::Mat labels, stats, centroids;
    // 4-connectivity: cells that touch only at a corner belong to different regions.
    const int count = cv::connectedComponentsWithStats(seeds, labels, stats, centroids, 4, CV_32S);
    HysteresisRegions out;
    // Label 0 is the background and is included in the count, so a count of 1 means there are no
    // regions.
    if (count < 2) return out;

    std::vector<Cell> cells;
    for (int label = 1; label < count; ++label) {
      const int area = stats.at<int>(label, cv::CC_STAT_AREA);
      // The area comes first because it is already known from the labelling, while the mean needs
      // a walk over the box.
      if (area < 0 || min_area > static_cast<size_t>(area)) continue;
      const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
      const int top = stats.at<int>(label, cv::CC_STAT_TOP);
      const int width = stats.at<int>(label, cv::CC_STAT_WIDTH);
      const int height = stats.at<int>(label, cv::CC_STAT_HEIGHT);
      cells.clear();
      for (int r = top; r < top + height; ++r) {
        const int* lab = labels.ptr<int>(r);
        for (int c = left; c < left + width; ++c) {
          // Boxes of different regions can overlap, so the label decides, not the position.
          if (lab[c] == label) cells.emplace_back(static_cast<size_t>(r), static_cast<size_t>(c));
        }
      }
      const float mean = sum_f32_at_cells(cells, probs) / static_cast<float>(cells.size());
      if (high > mean) continue;  // a NaN mean keeps the region
      // The index is the size of the list before the push below, so it points at this region's own
      // cells; the two pushes must keep this order.
      out.regions.push_back({static_cast<uint64_t>(out.cells.size()), left, top, width, height, area});
      out.cells.push_back(cells);
    }
    return out;
  } catch (const cv::Exception& e) {
    return fail(e.what());
  }
}

Result<void> validate_percentile_schedule(std::span<const PercentileClass> schedule) {
  if (schedule.empty()) return fail("threshold_percentiles must be non-empty");
  float previous = 0.0f;
  for (size_t i = 0; i < schedule.size(); ++i) {
    const float p = schedule[i].percentile;
    // Written as a negated comparison so that a NaN, for which p > 0 is false, is refused as well.
    if (!(p > 0.0f) || p > 1.0f) return fail_fmt("Percentile at index {} must be in (0, 1.0], got {}", i, disp(p));
    // Starting from 0, 0.5, 0.9, 1.0 passes, while 0.5, 0.5, 1.0 fails at index 1.
    if (!(p > previous)) {
      return fail_fmt("Percentiles must be strictly increasing; index {} ({}) ≤ previous ({})", i, disp(p),
                      disp(previous));
    }
    previous = p;
  }
  // After the loop, previous holds the last percentile; the tolerance admits a 1.0 that carries a
  // rounding error.
  if (std::fabs(previous - 1.0f) > FLT_EPSILON) return fail_fmt("Final percentile must be 1.0, got {}", disp(previous));
  return {};
}

std::optional<std::vector<uint8_t>> threshold_heatmap_mask(std::span<const uint8_t> cells, size_t width, size_t height,
                                                           const HeatmapMaskParams& params) {
  if (width == 0 || height == 0 || height > cells.size() / width) return std::nullopt;
  if (width > static_cast<size_t>(INT32_MAX) || height > static_cast<size_t>(INT32_MAX)) return std::nullopt;

  const SeedScale scale = seed_scale(params.low);
  const std::array<float, 256>& probability = scale.probability;
  std::vector<SeedRun> runs = label_seed_runs(cells.data(), width, height, scale.first_seed);

  // Area and probability sum of every region, kept at its root run. The sum
  // is taken cell by cell in row-major order, in float, so the mean is the
  // one of the region's cell list.
  struct Tally {
    size_t area = 0;
    float sum = 0.0f;
    // Set once the area and mean tests pass, then narrowed by the size classes; it has meaning at
    // root runs only.
    bool painted = false;
  };
  std::vector<Tally> tally(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const SeedRun& run = runs[i];
    // Several runs can share a root, so the tally of a run that is not a root stays at zero and
    // must not be read as a region.
    Tally& t = tally[find_root(runs, i)];
    const uint8_t* row = cells.data() + run.row * width;
    for (uint32_t c = run.begin; c < run.end; ++c) t.sum += probability[row[c]];
    t.area += run.end - run.begin;
  }
  std::vector<float> areas;  // of the surviving regions
  for (size_t i = 0; i < runs.size(); ++i) {
    Tally& t = tally[i];
    // Skipping runs that are not their own parent counts each region once, and spares the division
    // below from their zero areas.
    if (runs[i].parent != i || t.area < params.min_area) continue;
    const float mean = t.sum / static_cast<float>(t.area);
    if (params.high > mean) continue;  // a NaN mean keeps the region
    t.painted = true;
    areas.push_back(static_cast<float>(t.area));
  }
  if (areas.empty()) return std::nullopt;

  // The callers pass one fixed class; a schedule that does not hold is
  // their fault, and its message helps no one reading the log.
  const std::optional<std::vector<float>> thresholds =
      class_area_limits(std::move(areas), params.threshold_percentiles);
  if (!thresholds) return std::nullopt;

  // Every region that fits a class is painted; the groups all paint 255, so
  // one plane serves them all.
  for (size_t i = 0; i < runs.size(); ++i) {
    Tally& t = tally[i];
    if (!t.painted) continue;
    const auto area = static_cast<float>(t.area);
    t.painted = std::any_of(thresholds->begin(), thresholds->end(), [&](float limit) { return limit >= area; });
  }
  std::vector<uint8_t> mask(width * height, 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    const SeedRun& run = runs[i];
    if (!tally[find_root(runs, i)].painted) continue;
    // A run covers the columns from begin up to but not including end: begin 4 and end 7 set
    // columns 4, 5 and 6. The runs hold seed cells only, so clean cells inside a region's box stay
    // 0.
    std::memset(mask.data() + run.row * width + run.begin, 255, run.end - run.begin);
  }
  return mask;
}

size_t heatmap_min_area(uint32_t map_width, uint32_t scan_width) {
  if (scan_width == 0) return 15;
  const double ratio = static_cast<double>(map_width) / static_cast<double>(scan_width);
  // An area shrinks with the square of the scale. A map at a quarter of the scan's width gives 15
  // / 16 = 0.94, which rounds to 1; at an eighth it gives 0.23, which rounds to 0 and is raised to
  // 1 below.
  const double area = std::round(15.0 * ratio * ratio);
  return std::max<size_t>(1, sat_cast<size_t>(area));
}

std::optional<std::pair<float, float>> heatmap_thresholds(HeatmapKind kind, int level) {
  // Entry 0 repeats entry 1 and is never chosen; level n takes entry n + 1.
  static constexpr std::pair<float, float> kDefect[4] = {{0.4f, 0.8f}, {0.4f, 0.8f}, {0.3f, 0.65f}, {0.2f, 0.5f}};
  static constexpr std::pair<float, float> kInfrared[4] = {
      {0.4f, 0.52f}, {0.4f, 0.52f}, {0.3f, 0.39f}, {0.25f, 0.325f}};
  if (level < 0 || level > 2) return std::nullopt;
  const auto& table = kind == HeatmapKind::infrared ? kInfrared : kDefect;
  // Level 0 takes entry 1 and level 2 takes entry 3, the last, so the range check above also keeps
  // the index inside the table. Higher levels have lower thresholds and so accept fainter defects.
  // Dust and scratches share one table.
  return table[level + 1];
}

std::optional<HeatmapMaskParams> heatmap_mask_params(HeatmapKind kind, int level, uint32_t map_width,
                                                     uint32_t scan_width) {
  const auto thresholds = heatmap_thresholds(kind, level);
  if (!thresholds) return std::nullopt;
  return HeatmapMaskParams{
      {PercentileClass{1.0f, 1}}, heatmap_min_area(map_width, scan_width), thresholds->first, thresholds->second};
}

}  // namespace ostrel::defects
