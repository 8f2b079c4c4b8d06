// Undo and redo for every edit of the open roll. Just before an edit, the
// screen that makes it records the roll's whole edit state; undo and redo
// then swap whole states, skipping those equal to the roll as it stands.
// Only Finetune grade edits merge: a run of them less than 750 ms apart is
// one step however long it lasts. Interface thread only; never written to
// disk.
#pragma once

#include "base/result.h"
#include "roll_model/edit_snapshot.h"
#include "gui/roll/roll_session.h"

namespace ostrel::gui {

// The roll's edit state now; the roll is not changed.
UndoSnapshot capture_edit_snapshot(const RollSession& roll);

// Records the state before an edit of this kind, reading the roll's clock.
void push_undo_snapshot(RollSession& roll, EditKind kind, bool coalesce);

// One step back or forward; nothing happens when no kept state differs from
// the roll's. Saves the roll when a state was restored.
Result<void> undo_edit(RollSession& roll);
Result<void> redo_edit(RollSession& roll);

// Makes the roll's edit state equal to the snapshot and saves. Frames that
// the snapshot names but the roll no longer has are skipped.
Result<void> restore_undo_snapshot(RollSession& roll, const UndoSnapshot& snapshot);

// Whether Undo (Redo) has a step to go to from `now`, the roll's current
// state: at least one kept entry differs from it.
bool undo_available(const RollSession& roll, const UndoSnapshot& now);
bool redo_available(const RollSession& roll, const UndoSnapshot& now);

}  // namespace ostrel::gui
