// Undo and redo for every edit of the open roll. Just before an edit, the
// screen that makes it records the roll's whole edit state; undo and redo
// then swap whole states, skipping those equal to the roll as it stands.
// Only Finetune grade edits merge: a run of them less than 750 ms apart is
// one step however long it lasts. Interface thread only; never written to
// disk. These rules change the model alone; the window's steps
// (gui/roll/undo_history_steps.h) read the clock, redraw and save.
#pragma once

#include "roll_model/edit_snapshot.h"
#include "roll_model/roll_model.h"

#include <chrono>
#include <optional>

namespace ostrel::gui {

// The roll's edit state now; the roll is not changed.
UndoSnapshot capture_edit_snapshot(const RollModel& roll);

// Records the state before an edit of this kind made at `now` (none: the
// roll has no clock, and nothing merges).
void push_undo_snapshot(RollModel& roll, EditKind kind, bool coalesce,
                        std::optional<std::chrono::steady_clock::time_point> now);
template <ExtendedRollModel Roll>
void push_undo_snapshot(Roll&, EditKind, bool, std::optional<std::chrono::steady_clock::time_point>) = delete;

// One step back or forward; nothing happens when no kept state differs from
// the roll's. True when a state was restored.
bool undo_edit(RollModel& roll);
bool redo_edit(RollModel& roll);
template <ExtendedRollModel Roll>
bool undo_edit(Roll&) = delete;
template <ExtendedRollModel Roll>
bool redo_edit(Roll&) = delete;

// Makes the roll's edit state equal to the snapshot; every picture is
// outdated, and a change of colour method asks for the roll-wide analysis
// again. Frames that the snapshot names but the roll no longer has are
// skipped.
void restore_undo_snapshot(RollModel& roll, const UndoSnapshot& snapshot);
template <ExtendedRollModel Roll>
void restore_undo_snapshot(Roll&, const UndoSnapshot&) = delete;

// Whether the frame holds an edit of its own that a step keeps (levels, a
// correction, a turn or mirror, its dust settings, its conversion, its
// history) or a name.
bool frame_has_edits(const RollModel& roll, uint32_t frame);

// Whether Undo (Redo) has a step to go to from `now`, the roll's current
// state: at least one kept entry differs from it.
bool undo_available(const RollModel& roll, const UndoSnapshot& now);
bool redo_available(const RollModel& roll, const UndoSnapshot& now);

// Whether the step Undo (Redo) would go to from `now` removes frames or
// gives removed frames back: a removal undone or done again. Frames found
// again or placed by hand are no such change. False without a step.
bool undo_changes_frames(const RollModel& roll, const UndoSnapshot& now);
bool redo_changes_frames(const RollModel& roll, const UndoSnapshot& now);

}  // namespace ostrel::gui
