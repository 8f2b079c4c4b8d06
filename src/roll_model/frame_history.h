// A frame's edit history as the inspector lists it and the record stores
// it ("elements"): one entry per kind of edit, brought in line with the
// frame's current values before every save.
#pragma once

#include "roll_model/roll_model.h"

#include <cstdint>

namespace ostrel::gui {

// Rebuilds the frame's history from its values: own levels, each colour
// and the density from ±0.005, the grade from 0.005 off 1, a turn made by
// hand that differs from the automatic one, each mirror. A kind keeps its
// first entry and its seq (an entry switched off is switched on again with
// the new value); a kind back at its default loses its entry unless it was
// switched off; a new kind takes the record's next edit_seq.
void compact_frame_ops(RollModel& roll, uint32_t frame);

}  // namespace ostrel::gui
