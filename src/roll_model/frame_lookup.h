// Finding a frame of the roll's list by its number: the one lookup every
// screen and rule uses. Numbers are unique among the numbered frames; the
// first match in roll order is the one found.
#pragma once

#include "pipeline/roll/frame_span.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

// The frame numbered `number`, or null.
const pipeline::FrameSpan* find_frame(const std::vector<pipeline::FrameSpan>& frames, uint32_t number);
pipeline::FrameSpan* find_frame(std::vector<pipeline::FrameSpan>& frames, uint32_t number);

// Its place in the list, or nothing.
std::optional<size_t> frame_index(const std::vector<pipeline::FrameSpan>& frames, uint32_t number);

// Roll order: the frame whose centre lies nearer the roll's start comes first.
inline bool by_centre(const pipeline::FrameSpan& a, const pipeline::FrameSpan& b) { return a.center_x < b.center_x; }

}  // namespace ostrel::gui
