// The roll calibration: one set of levels for the whole roll, from every
// analysed frame at once (a slide roll from the frames' summed histograms,
// a negative from their automatic-levels solutions and the film base). A
// new result replaces the old one only when it moved more than a photographer
// would see, so that small changes do not recompute every frame.
#pragma once

#include "gui/roll/roll_session.h"

namespace ostrel::gui {

// Recomputes the calibration and clears `levels_dirty`. True when
// `roll_calibration` and `roll_levels` took a new result: always when
// `force` is set and a result could be made, else only when it moved past
// the tolerances. A result holding a value that is not a number is refused
// with a WARN: it could not be saved.
bool refresh_roll_calibration(RollSession& roll, bool force);

// Whether `now` stays within the tolerances of `before`. A NaN on either
// side counts as moved.
bool calibration_unchanged(const legacy::FrameLevels& before, const legacy::FrameLevels& now);

}  // namespace ostrel::gui
