// The window's undo and redo (roll_model/undo_history.h holds the rules:
// what a step keeps, when quick edits merge, what an undo restores). The
// steps here time an edit, let the window follow the restored
// state and save the roll.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "roll_model/undo_history.h"

namespace ostrel::gui {

// Records the state before an edit of this kind, of the time of the key or
// button event this frame was handed, else of the roll's clock.
void push_undo_snapshot_now(RollSession& roll, EditKind kind, bool coalesce);

// One step back or forward; nothing happens when no kept state differs from
// the roll's. Saves the roll when a state was restored.
Result<void> undo_edit_and_save(RollSession& roll);
Result<void> redo_edit_and_save(RollSession& roll);

// Makes the roll's edit state equal to the snapshot and saves. Frames that
// the snapshot names but the roll no longer has are skipped.
Result<void> restore_undo_snapshot_and_save(RollSession& roll, const UndoSnapshot& snapshot);

}  // namespace ostrel::gui
