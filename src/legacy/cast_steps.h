// The steps of a frame's cast measurement that come after its per-sample
// passes: the fused form (frame_cast) and the per-step reference
// (frame_cast_reference) both end with these, so that the two differ only
// where the fused form merges passes over the samples. Internal to the
// frame analysis.
#pragma once

#include "base/result.h"
#include "legacy/frame_analysis_phases.h"

#include <array>
#include <cstdint>

namespace ostrel::legacy {

// The level statistics of a set of samples: sum and 32-bit sum of squares.
struct LevelSpread {
  int64_t sum = 0;
  int64_t squares = 0;
  int64_t count = 0;
  void add(int64_t level) {
    sum += level;
    squares = w32(squares + wmul(level, level));
    ++count;
  }
};

// The chroma point of a corrected triple in the (a, b) plane, before the
// scale by hue.scale.
struct HuePoint {
  int64_t a = 0;
  int64_t b = 0;
};
inline HuePoint hue_point(int64_t v0, int64_t v1, int64_t v2, const KHue& hue) {
  return {wmul(v0 - v1, hue.cos30_q10) >> 10, v2 - (wmul(v0 + v1, hue.half_q10) >> 10)};
}

// The dominant sector from ft.sector_weight and its weighted mean colour
// from the sectors' triple sums (each already reduced to its low 32 bits);
// then the hue angle of that mean.
Result<void> dominant_hue(CastFeatures& ft, const std::array<Int3, 6>& sector_sum, const KHue& hue);

// The indices, confidence, spread and cluster indices, spread weight and
// strength of the wedge, from its weights, adjacency and level spread in ft
// and `spread`.
Result<void> weigh_wedge(CastFeatures& ft, const FrameAnalysis& f, const LevelSpread& spread,
                         const LegacyTables& tables);

// The opposite wedge's spread weight, the wedge's colour net of the
// opposite one and the frame's own cast; the pooled cast starts as the own.
Result<void> net_cast(CastFeatures& ft, const LevelSpread& opposite_spread, const LegacyTables& tables);

}  // namespace ostrel::legacy
