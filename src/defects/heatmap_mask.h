// Defect masks from the detection worker's heat maps.
//
// A heat-map window is a row-major plane of cell bytes (0 clean film, 255 a
// certain defect) under one frame. Cells become probabilities; 4-connected
// regions of cells at or above `low` are candidates; a region survives when
// it holds at least `min_area` cells and its mean probability reaches `high`.
// The surviving regions are painted as 255 into a mask on the same cell grid.
// Every function here is pure and runs on its caller's thread.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::defects {

// One size class of the region schedule; classes with equal keys form one
// group.
struct PercentileClass {
  float percentile = 1.0f;  // in (0, 1], strictly increasing, the last 1.0
  uint8_t key = 1;
};

// The thresholds for one defect kind at one preset.
struct HeatmapMaskParams {
  std::vector<PercentileClass> threshold_percentiles;
  size_t min_area = 1;  // smallest surviving region, in cells
  float low = 0.0f;     // a cell at or above this is a candidate
  float high = 0.0f;    // a region whose mean reaches this survives
};

// The bounding box (in cells) and the labelled area of a surviving region.
struct DefectRegion {
  uint64_t index = 0;  // position of the region's cell list
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t area = 0;
  bool operator==(const DefectRegion&) const = default;
};

using Cell = std::pair<size_t, size_t>;  // (row, column)

struct HysteresisRegions {
  std::vector<std::vector<Cell>> cells;  // per region, row-major over its box
  std::vector<DefectRegion> regions;     // the same order
};

// Probabilities (height × width, CV_32FC1): each cell byte / 255. A window
// shorter than width × height bytes gives an empty array, which the mask
// builders turn into "no mask"; nothing is logged here: the reader of the
// heat-map file is the one that can name a truncated file.
cv::Mat heatmap_to_probabilities(std::span<const uint8_t> cells, size_t width, size_t height);

// The surviving regions of a probability array (CV_32FC1), in label order.
Result<HysteresisRegions> hysteresis_defect_mask(const cv::Mat& probabilities, size_t min_area, float low,
                                                  float high);

// Sum in float, in list order, of the probabilities at the cells. A cell
// outside the array is a programming error.
float sum_f32_at_cells(std::span<const Cell> cells, const cv::Mat& probabilities);

// The defect mask (width × height bytes, 255 on every cell of a surviving
// region) or none when nothing survives. Bad sizes, a short window and an
// invalid schedule also give none, and the caller treats the kind as clean.
// Nothing is logged: the sizes and the schedule are the caller's (the
// schedule is always the one class (1.0, 1)), and only the heat-map file's
// reader can name a truncated file.
std::optional<std::vector<uint8_t>> threshold_heatmap_mask(std::span<const uint8_t> cells, size_t width,
                                                           size_t height, const HeatmapMaskParams& params);

// Checks a size-class schedule; the error text names the first fault.
Result<void> validate_percentile_schedule(std::span<const PercentileClass> schedule);

// --- What the frame screens pass --------------------------------------------

enum class HeatmapKind : uint8_t { dust, scratches, infrared };

// max(1, 15 · (map width / scan width)² rounded half away from zero): 4 for a
// map at half the scan's resolution, 15 when the scan width is 0.
size_t heatmap_min_area(uint32_t map_width, uint32_t scan_width);

// (low, high) for a kind at a preset level 0..2; level 3 switches the kind
// off and gives none, as does any other level.
std::optional<std::pair<float, float>> heatmap_thresholds(HeatmapKind kind, int level);

// The parameters the frame view, focus view and roll grid pass: one class
// (1.0, 1), the scaled smallest area and the preset's thresholds.
std::optional<HeatmapMaskParams> heatmap_mask_params(HeatmapKind kind, int level, uint32_t map_width,
                                                     uint32_t scan_width);

}  // namespace ostrel::defects
