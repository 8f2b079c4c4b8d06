// The roll pass of the brightness decision: frames whose tones look alike
// print alike. Each frame's level (its corr_offset) and contrast g become a
// weighted mean over itself and the frames within `similar.span` of it, a
// neighbour weighing as much as its channel histograms resemble the
// frame's own. Frames are taken in roll order and rewritten in place, so a
// frame sees its predecessors' smoothed values.
#pragma once

#include "base/result.h"
#include "legacy/frame_brightness.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables;

struct SmoothedBrightness {
  int64_t a0 = 0;  // aim - (latd + corr_offset)
  int64_t g = 0;
  bool operator==(const SmoothedBrightness&) const = default;
};

// How much frame h looks like frame f, 0..similar.max, on f's own scale.
Result<int64_t> frame_similarity(const FrameBrightness& f, const FrameBrightness& h, const LegacyTables& tables);

// One pair per frame, in roll order; rewrites corr_offset and g. Fails only
// on tables that break the engine's limits (which loading refuses).
Result<std::vector<SmoothedBrightness>> smooth_roll_brightness(std::span<FrameBrightness> frames,
                                                               const LegacyTables& tables);

}  // namespace ostrel::legacy
