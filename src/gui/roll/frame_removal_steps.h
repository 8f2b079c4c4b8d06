// The window's step that takes frames off the open roll
// (roll_model/frame_removal.h holds the rules): the rule, then the removed
// frames' pictures and defect counts dropped.
#pragma once

#include "gui/roll/roll_session.h"
#include "roll_model/frame_removal.h"

#include <cstdint>
#include <span>

namespace ostrel::gui {

void drop_frames_and_follow(RollSession& roll, std::span<const uint32_t> numbers);

}  // namespace ostrel::gui
