// The inspector's Remove step (roll_model/frame_edits_removal.h holds the
// rule): one undo step, the ticked rows forgotten, the frame drawn again
// and the roll saved.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_edits_removal.h"

#include <cstdint>
#include <span>

namespace ostrel::gui {

// Removes what the rows name and saves. When the rows name nothing, nothing
// is recorded or saved.
Result<void> remove_frame_edits_and_save(RollSession& roll, uint32_t frame, std::span<const InspectorRow> rows);

}  // namespace ostrel::gui
