// The window's steps over the frames' levels (roll_model/frame_levels.h
// holds the rules): each applies the rule to the roll's model, then drops
// what the window drew from the old values.
#pragma once

#include "gui/roll/roll_session.h"
#include "roll_model/frame_levels.h"

#include <array>
#include <cstdint>
#include <optional>

namespace ostrel::gui {

void set_frame_grade_and_follow(RollSession& roll, uint32_t frame, const std::optional<std::array<LevelsSnap, 4>>& levels,
                     const Correction& correction);

void level_roll_afresh_and_follow(RollSession& roll);

}  // namespace ostrel::gui
