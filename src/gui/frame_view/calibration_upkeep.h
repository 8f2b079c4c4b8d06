// The roll calibration kept current as the grid fills in: the roll
// calibration itself is the roll's (gui/roll/roll_calibration.h), but when
// its new levels are written follows the grid's pictures still to come.
#pragma once

#include "gui/roll/roll_session.h"

namespace ostrel::gui {

// The upkeep of each update: once a frame's solution changed, the roll
// calibration is refreshed, and when it moved every frame that follows its
// automatic levels gets them again and the roll is saved: with the grid's
// next write while its pictures are still coming, else at once.
void keep_frame_levels(RollSession& roll);

}  // namespace ostrel::gui
