// What the Finetune section shows and changes: the selected frames' own
// grade, read and written in place. There is no working copy to keep in
// step with the frames, so an edit made by any other path (an undo, a
// profile, a reset, a new analysis) is what the section shows next, and an
// edit in the section is in the frame at once.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>

namespace ostrel::gui {

// The one selected frame, whose levels the section offers to a profile.
std::optional<uint32_t> finetune_frame(const RollSession& roll);

// The levels of the one selected frame; the identity levels for a frame
// without levels yet, or when not exactly one frame is selected.
legacy::FrameLevels finetune_levels(const RollSession& roll);

// The correction the section shows: one selected frame's own; several
// frames' shared one, or neutral where they differ; neutral with none.
Correction finetune_correction(const RollSession& roll);

// Gives every selected frame this correction, as one undo step that merges
// quick runs; a non-finite field is set to neutral first. Saves the roll in
// any case.
Result<void> apply_finetune_correction(RollSession& roll, const Correction& correction);

}  // namespace ostrel::gui
