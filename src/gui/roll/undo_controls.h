// Undo and Redo as the user reaches them: the two icon buttons of the
// Export tab and the Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y keys. What a step
// keeps and restores is the model's (roll_model/undo_history.h); the steps
// that save the roll are undo_history.h beside this file.
#pragma once

#include "gui/roll/roll_session.h"

namespace ostrel::gui {

inline constexpr const char* undo_tooltip = "Undo  (Ctrl+Z)";
inline constexpr const char* redo_tooltip = "Redo  (Ctrl+Shift+Z)";

// Undo and Redo as icon buttons, each enabled while it has a step to go to.
void draw_undo_redo_row(RollSession& roll);

// With Ctrl held: Z undoes, Shift+Z or Y redoes, once a press. The caller
// checks Ctrl and that an editing tab shows.
void take_undo_keys(RollSession& roll, bool shift);

// The same keys on the Scan tab, whose strip shows which frames the roll
// has but none of their grades: they step back over a removal of frames
// (or forward again) and leave every other step to the editing tabs, where
// it can be seen.
void take_frame_undo_keys(RollSession& roll, bool shift);

}  // namespace ostrel::gui
