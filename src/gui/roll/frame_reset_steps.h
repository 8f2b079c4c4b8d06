// The Reset step of the frame view (roll_model/frame_reset.h holds the
// rule): one undo step, the frames' colour returned to the roll's, the
// pictures drawn again and the roll saved.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_reset.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

Result<void> reset_frame_edits(RollSession& roll, const std::vector<uint32_t>& frames, bool also_roll);

}  // namespace ostrel::gui
