// What the brightness decision finds for one frame: the level and contrast
// it decides, the features behind them, the face statistics, and the
// per-channel histograms, spans and midpoints with which the roll pass
// compares neighbouring frames.
#pragma once

#include "legacy/histogram_edges.h"
#include "records/legacy_diagnostics.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::legacy {

inline constexpr size_t brightness_feature_count = 22;

struct FrameBrightness {
  std::optional<FaceDiag> face;  // none when the subject step found no record
  std::array<int64_t, brightness_feature_count> features{};
  int64_t latd = 0;  // mean luma
  int64_t corr = 0;  // brightness level: latd - V + the regression offset
  int64_t aim = 0;
  int64_t g = 0;  // contrast in thousandths, before the roll pass
  std::vector<CodeHistogram> channel_hist;  // R, G, B of the analysis codes
  int64_t rows = 0;
  int64_t columns = 0;
  std::array<int64_t, 3> channel_span{};  // top_mean - bottom_mean
  std::array<int64_t, 3> channel_mid{};   // bottom_mean + span / 2
  int64_t corr_offset = 0;                // corr - latd; the roll pass rewrites it
};

}  // namespace ostrel::legacy
