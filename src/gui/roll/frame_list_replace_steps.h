// The window's step that swaps a roll's frame list for a freshly detected
// one (roll_model/frame_list_replace.h holds the rule of which number each
// frame keeps).
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "pipeline/roll/frame_span.h"
#include "roll_model/frame_list_replace.h"

#include <vector>

namespace ostrel::gui {

// Replaces the roll's frames with the detected ones (number 0 and not fixed,
// as the detector gives them), keeps the selection consistent, clears the
// detection error and saves the roll. Per-frame entries of numbers that left
// the list are not removed here: the grid's upkeep prunes them.
Result<void> replace_frame_list(RollSession& roll, std::vector<pipeline::FrameSpan> detected, bool keep_fixed);

}  // namespace ostrel::gui
