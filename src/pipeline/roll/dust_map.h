// The infrared dust map: where the film passes noticeably less infrared
// light than its neighbourhood (dust, hairs, scratches), as half-resolution
// 8-bit cells, 0 for clean film and up to 255.
//
// Input: infrared strips (CV_32FC1, H rows), positive values readings, zero
// or negative values pixels that were not read. The film's own infrared
// level (the base) is estimated at a quarter of the resolution with shadows
// left out; the map is 255 / full_shadow x (1 - transmission), where
// transmission is the smoothed reading over the base. The map is built
// incrementally, `margin` columns behind the newest strip, so every mapped
// column has up to `margin` columns of context on each side.
#pragma once

#include "base/result.h"
#include "records/calibration.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::pipeline {

using DustMapSettings = InfraredSettings;

// full_shadow 0.1, base_sigma 24, smooth_sigma 2, floor 0.02.
DustMapSettings default_dust_map_settings();

// The Aggressive, Moderate and Cautious cell thresholds of the defect presets.
inline constexpr std::array<uint8_t, 3> DUST_THRESHOLDS = {64, 77, 102};

// Where the map's cells go: the open "heatmap_ir.raw.part" (not owned) and
// the tallies of the cells written so far.
struct IrHeatmapWriter {
  int fd = -1;
  uint64_t columns_mapped = 0;  // scan columns, always even
  uint64_t height = 0;          // the roll height H
  std::array<uint64_t, 3> at_or_above{};
  uint64_t total_cells = 0;
  std::array<uint8_t, 3> thresholds = DUST_THRESHOLDS;
};

// Full-resolution buffers kept from strip to strip: every strip has the same
// size, so they are allocated once.
struct DustMapScratch {
  cv::Mat read, mask, base, raw, mask_blur, raw_transmission, cells;
};

struct DustMapState {
  cv::Mat tail;       // the last columns that still serve as context; empty: none
  uint64_t done = 0;  // leading columns of the tail already mapped
  uint64_t margin = 0;
  DustMapSettings settings;
  std::vector<uint32_t> base_histogram;   // 1024 bins, allocated at first use
  std::vector<uint32_t> noise_histogram;  // 4096 bins
  DustMapScratch scratch;
};

// margin = ceil(4 x base_sigma) rounded up to an even number.
DustMapState new_dust_map_state(const DustMapSettings& settings);

// The read image (values > 0 kept, all others 0) and a float read mask (1
// read, 0 not read); no mask when every pixel is read.
struct ReadSplit {
  cv::Mat read;
  std::optional<cv::Mat> mask;
};
Result<ReadSplit> split_read_mask(const cv::Mat& infrared);
// The same into existing buffers; returns whether any pixel was not read
// (the mask is filled either way).
Result<bool> split_read_mask_into(const cv::Mat& infrared, cv::Mat& read, cv::Mat& mask);

// a / (b + 1e-6), but f wherever b <= limit.
Result<cv::Mat> masked_quotient(const cv::Mat& a, const cv::Mat& b, const cv::Mat& f, float limit);

// The dark bands at the top and bottom of each film column of a
// transmission image (runs of rows below 0.9 from either end), widened by
// their neighbours within 8 columns and by 8 rows; unflagged columns 0.
struct EdgeBands {
  std::vector<int> top;
  std::vector<int> bottom;
};
EdgeBands edge_band_runs(const cv::Mat& transmission, const std::vector<uint8_t>& film_columns);

// Maps the columns of `image` (the tail followed by the new strip) that have
// enough context, or all of them when `final`, and writes their cells.
Result<void> update_dust_map(DustMapState& state, const cv::Mat& image, IrHeatmapWriter& writer, bool final);

// The medians of the statistics: the film base level and the pixel noise
// (relative to the base), none when nothing was sampled.
std::optional<float> base_level_of(const std::vector<uint32_t>& histogram);
std::optional<float> noise_of(const std::vector<uint32_t>& histogram);

}  // namespace ostrel::pipeline
