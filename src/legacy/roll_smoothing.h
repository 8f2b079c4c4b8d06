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

// The same for frame f alone, with the frames before it already smoothed
// and those after it not yet: it reads the frames within smoothing_reach
// of f (their histograms) and rewrites f. Smoothing frames 0, 1, ... in
// turn, each once the frames up to its reach are decided, gives the pairs
// smooth_roll_brightness gives, and a frame's histograms are no longer
// read once the frame a reach after it is smoothed.
Result<SmoothedBrightness> smooth_frame_brightness(std::span<FrameBrightness> frames, size_t f,
                                                   const LegacyTables& tables);
// How many frames on either side of a frame the roll pass reads (0 or more).
size_t smoothing_reach(const LegacyTables& tables);

}  // namespace ostrel::legacy
