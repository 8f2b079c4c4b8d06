// The window's steps that turn and mirror frames (roll_model/
// frame_orientation.h holds the rules and the orientation code).
#pragma once

#include "base/result.h"
#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_orientation.h"

#include <cstdint>

namespace ostrel::gui {

// Turns the opened frame, or else the selected frames, by `steps` quarter
// turns (+1 clockwise, -1 anticlockwise), marks them turned by hand and
// saves the roll's record at once. Nothing happens without such frames.
Result<void> rotate_selected_frames(RollSession& roll, int8_t steps);

// Mirrors the opened frame, or else the selected frames: axis 1 left to
// right, 0 top to bottom. Saves at once.
Result<void> flip_selected_frames(RollSession& roll, int axis);

// The model's rule, then its pictures forgotten.
void set_frame_orientation_and_follow(RollSession& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand);

}  // namespace ostrel::gui
