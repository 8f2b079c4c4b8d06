// Taking frames off the open roll and bringing them back. A removed
// frame's centre goes to the record's deleted frames, so that finding the
// frames again leaves it out; undo puts it back with its edits and takes
// its centre out of that list again. Interface thread only.
#pragma once

#include "roll_model/edit_snapshot.h"
#include "roll_model/roll_model.h"

#include <cstdint>
#include <span>

namespace ostrel::gui {

// Removes the frames of these numbers: each one's centre goes to the
// record's deleted frames and its per-frame state is dropped (the window's
// measurements and pictures of it with `changes.removed_frames`); the rest
// keep their order. Neither records an undo step nor saves.
void drop_frames(RollModel& roll, std::span<const uint32_t> numbers);
template <ExtendedRollModel Roll>
void drop_frames(Roll&, std::span<const uint32_t>) = delete;

// Makes the roll's frames those of the snapshot as far as removals go: a
// frame the snapshot holds that was removed (its centre is among the
// record's deleted frames) comes back at its window with its name and
// levels, and a frame the snapshot had removed is removed again. Frames
// gone or added any other way (found again, placed by hand) stay as they
// are. True when the frame list changed.
bool match_removed_frames(RollModel& roll, const UndoSnapshot& snapshot);

// Whether `match_removed_frames` with this snapshot would change the frame
// list; the roll is not changed.
bool removes_or_restores_frames(const RollModel& roll, const UndoSnapshot& snapshot);

}  // namespace ostrel::gui
