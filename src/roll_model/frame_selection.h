// Range selection: a shift-click selects every frame of the roll's list
// from the selection's anchor to the clicked frame, in list (roll) order.
#pragma once

#include "roll_model/roll_model.h"

#include <cstdint>

namespace ostrel::gui {

// The reference is the anchor, else the frame clicked last, else the
// clicked frame. With both in the list the selection becomes the run
// between them (the anchor stays); otherwise the clicked frame alone is
// selected and becomes the anchor and the last clicked frame.
void extend_frame_selection(RollModel& roll, uint32_t clicked);

}  // namespace ostrel::gui
