// What the Finetune section shows: the selected frames' own grade, read in
// place. There is no working copy to keep in step with the frames, so an
// edit made by any other path (an undo, a profile, a reset, a new analysis)
// is what the section shows next.
#pragma once

#include "legacy/display_levels.h"
#include "records/session.h"
#include "roll_model/roll_model.h"

#include <cstdint>
#include <optional>

namespace ostrel::gui {

// The one selected frame, whose levels the section offers to a profile.
std::optional<uint32_t> finetune_frame(const RollModel& roll);

// The levels of the one selected frame; the identity levels for a frame
// without levels yet, or when not exactly one frame is selected.
legacy::FrameLevels finetune_levels(const RollModel& roll);

// The correction the section shows: one selected frame's own; several
// frames' shared one, or neutral where they differ; neutral with none.
Correction finetune_correction(const RollModel& roll);

// Gives every selected frame this correction; a non-finite field is set to
// neutral first (with a WARN line). Neither records an undo step nor saves.
void set_finetune_correction(RollModel& roll, const Correction& correction);

}  // namespace ostrel::gui
