// The Finetune section's edit of the selected frames' grade, written in
// place (roll_model/finetune_values.h reads and sets it): an edit in the
// section is in the frame at once.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "roll_model/finetune_values.h"

namespace ostrel::gui {

// Gives every selected frame this correction, as one undo step that merges
// quick runs; a non-finite field is set to neutral first. Saves the roll in
// any case.
Result<void> apply_finetune_correction(RollSession& roll, const Correction& correction);

}  // namespace ostrel::gui
