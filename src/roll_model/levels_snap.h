// A frame's levels as the colour engine takes them and as the record and an
// undo step store them (black, white, gamma, crossover), and the levels that
// change nothing.
#pragma once

#include "legacy/display_levels.h"
#include "records/grade.h"

namespace ostrel::gui {

// The identity levels: black 0, gamma 1, white 255, crossover 0 in every channel.
legacy::FrameLevels identity_levels();

// The levels as the record stores them (black, white, gamma, crossover) and back,
// field by field.
legacy::ChannelLevels channel_levels_from(const LevelsSnap& stored);
LevelsSnap levels_snap_from(const legacy::ChannelLevels& levels);

}  // namespace ostrel::gui
