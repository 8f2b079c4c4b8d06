// The frames of a roll in position order and the gaps between them, as the
// film-base measurement and the Legacy prescan both take them: frames by
// their first column (equal starts keep their order), a gap between two
// neighbours more than 32 level-0 columns apart.
#pragma once

#include "pipeline/roll/frame_span.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

inline constexpr uint32_t gap_min_spacing = 32;

inline std::vector<pipeline::FrameSpan> frames_by_position(std::span<const pipeline::FrameSpan> frames) {
  std::vector<pipeline::FrameSpan> sorted(frames.begin(), frames.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const pipeline::FrameSpan& a, const pipeline::FrameSpan& b) { return a.x_start < b.x_start; });
  return sorted;
}

// Whether film lies between a frame ending at `x_end` and the next one
// starting at `x_start` (level-0 columns; no wrap near the 32-bit end).
inline bool gap_between(uint32_t x_end, uint32_t x_start) {
  return uint64_t{x_start} > uint64_t{x_end} + gap_min_spacing;
}

}  // namespace ostrel::legacy
