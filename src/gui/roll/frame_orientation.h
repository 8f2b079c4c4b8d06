// How each frame is turned and mirrored. One byte, the orientation code,
// carries it to every place that shows or writes a frame: bits 0-1 the
// clockwise quarter turns, bit 2 mirrored left to right, bit 3 top to
// bottom. The image is turned first and the turned image mirrored.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <array>
#include <cstdint>

namespace ostrel::gui {

uint8_t frame_orientation_code(const RollSession& roll, uint32_t frame);

// Turns the opened frame, or else the selected frames, by `steps` quarter
// turns (+1 clockwise, -1 anticlockwise), marks them turned by hand and
// saves the roll's record at once. Nothing happens without such frames.
Result<void> rotate_selected_frames(RollSession& roll, int8_t steps);

// Mirrors the opened frame, or else the selected frames: axis 1 left to
// right, 0 top to bottom. Saves at once.
Result<void> flip_selected_frames(RollSession& roll, int axis);

// Sets the frame's turns (taken modulo 4), mirrors and by-hand mark at once
// and forgets its pictures. Neither saves nor records an undo step.
void set_frame_orientation(RollSession& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand);

// Forgets the frame's pictures, plain and converted, so that it is drawn
// again with its new settings.
void invalidate_frame_preview(RollSession& roll, uint32_t frame);

// Where the point (u, v) of the unturned frame, both 0..1 from its top-left
// corner, is shown under the code; and back, from the shown frame to the
// frame.
std::array<float, 2> oriented_point(uint8_t code, float u, float v);
std::array<float, 2> unoriented_point(uint8_t code, float x, float y);

}  // namespace ostrel::gui
