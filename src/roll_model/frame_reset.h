// Returning frames' colour to what the roll gives them: their own levels
// and corrections go, the colour entries of their histories with them,
// while turns, mirrors, repair settings and the conversion switch stay.
#pragma once

#include "roll_model/roll_model.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

// For each listed frame: automatic levels (computed again from its
// analysis, or waiting for one), a neutral correction, and only the turn
// and mirror entries left in its history; its pictures are outdated. With
// `also_roll` the roll's levels go back to its calibration (when it has
// one) and its correction to neutral. Neither records an undo step nor
// saves.
void reset_frame_grades(RollModel& roll, const std::vector<uint32_t>& frames, bool also_roll);
template <ExtendedRollModel Roll>
void reset_frame_grades(Roll&, const std::vector<uint32_t>&, bool) = delete;

}  // namespace ostrel::gui
