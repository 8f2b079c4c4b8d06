// The open roll's edit shortcuts (Undo and Redo themselves are
// gui/roll/undo_controls.h). The keys act while the Processing or Export
// tab shows and no text field, dialog, menu or question holds the keyboard
// (keyboard_hold.h), read once every window of the frame was drawn: Ctrl+Z undo, Ctrl+Shift+Z or Ctrl+Y redo, Ctrl+R
// and Ctrl+Shift+R turn, Ctrl+E and Ctrl+Shift+E mirror; Delete or Backspace removes the History's ticked rows from the
// frame it shows while the History holds the focus (Processing tab), or else the selected frames; Ctrl+A selects every
// frame; Escape leaves heal editing, closes the frame, clears the selection or clears the Scan view; on the Processing
// tab the correction keys (D L C R M G Y B H S N 0, Shift inverts) grade the selected frames. Ctrl+B (history) and
// Ctrl+/ (About) act in every frame, even while typing.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/screen_messages.h"

namespace ostrel::gui {

struct AppState;

// The whole state: the keys open and close windows of every screen.
void handle_edit_keys(AppState& state, RollSession* roll);

}  // namespace ostrel::gui
