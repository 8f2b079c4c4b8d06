// The window's step for one recorded edit of a frame turned on or off
// (roll_model/frame_edits.h holds the rule): the rule, then the frame's
// pictures forgotten.
#pragma once

#include "gui/roll/roll_session.h"
#include "roll_model/frame_edits.h"

namespace ostrel::gui {

void reapply_frame_edits_and_follow(RollSession& roll, uint32_t frame, const EditOp& op, bool on);

}  // namespace ostrel::gui
