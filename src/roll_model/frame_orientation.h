// How each frame is turned and mirrored. One byte, the orientation code,
// carries it to every place that shows or writes a frame: bits 0-1 the
// clockwise quarter turns, bit 2 mirrored left to right, bit 3 top to
// bottom. The image is turned first and the turned image mirrored.
#pragma once

#include "base/orientation_code.h"
#include "roll_model/roll_model.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::gui {

uint8_t frame_orientation_code(const RollModel& roll, uint32_t frame);

// The frames a turn or mirror of the frame view acts on: the opened frame,
// or else the selected frames in list order.
std::vector<uint32_t> frames_to_orient(const RollModel& roll);

// Puts one turn or mirror, as the user sees it, onto each of the frames; a
// turn marks them turned by hand. A mirrored frame's pictures are outdated
// at once; a turned one keeps showing its old picture until the grid has
// its new one. Neither saves nor records an undo step.
void orient_frames(RollModel& roll, const std::vector<uint32_t>& frames, OrientationStep step);
template <ExtendedRollModel Roll>
void orient_frames(Roll&, const std::vector<uint32_t>&, OrientationStep) = delete;

// Sets the frame's turns (taken modulo 4), mirrors and by-hand mark at once;
// its pictures are outdated. Neither saves nor records an undo step.
void set_frame_orientation(RollModel& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand);
template <ExtendedRollModel Roll>
void set_frame_orientation(Roll&, uint32_t, uint8_t, bool, bool, bool) = delete;

// Where the point (u, v) of the unturned frame, both 0..1 from its top-left
// corner, is shown under the code; and back, from the shown frame to the
// frame.
std::array<float, 2> oriented_point(uint8_t code, float u, float v);
std::array<float, 2> unoriented_point(uint8_t code, float x, float y);

}  // namespace ostrel::gui
