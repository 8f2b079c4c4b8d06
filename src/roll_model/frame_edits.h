// Single edits of a frame, as the frame inspector lists them: what the
// frame's own levels are, which turn the orientation model would give it,
// and one recorded edit applied (on) or returned to its default (off).
// Neither records an undo step nor saves: the callers do both.
#pragma once

#include "roll_model/levels_snap.h"
#include "roll_model/roll_model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

// The frame's levels in the stored order when it has levels of its own
// (it is in `colour_edited` and has levels); otherwise none.
std::optional<std::array<LevelsSnap, 4>> frame_own_levels(const RollModel& roll, uint32_t frame);

// The orientation model's class when the roll turns frames by itself and
// the model is at least half sure; otherwise no turn.
uint8_t automatic_turn(const RollModel& roll, uint32_t frame);

// Applies the edit's value (on) or that kind's default (off): levels go
// back to automatic, density and the three colours to 0, grade to 1, a
// turn to the automatic turn (no longer by hand), a mirror flag off.
void reapply_frame_edits(RollModel& roll, uint32_t frame, const EditOp& op, bool on);
template <ExtendedRollModel Roll>
void reapply_frame_edits(Roll&, uint32_t, const EditOp&, bool) = delete;

}  // namespace ostrel::gui
