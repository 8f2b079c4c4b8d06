// Returning frames' colour to what the roll gives them: their own levels
// and corrections go, the colour entries of their histories with them,
// while turns, mirrors, repair settings and the conversion switch stay.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

// One undo step, then for each listed frame: automatic levels (computed
// again from its analysis, or waiting for one), a neutral correction, and
// only the turn and mirror entries left in its history. With `also_roll`
// the roll's levels go back to its calibration (when it has one) and its
// correction to neutral. Saves the roll.
Result<void> reset_frame_edits(RollSession& roll, const std::vector<uint32_t>& frames, bool also_roll);

}  // namespace ostrel::gui
