// The Import / Export dialog's frame step: after an import the library's
// records are read again for every screen, so the step acts on the whole
// state (gui/library/transfer_dialog.h holds the dialog itself).
#pragma once

namespace ostrel::gui {

struct AppState;

// The frame's whole step for the dialog, called by the window's update:
// poll, draw, then close or reload as the frame asks.
void run_library_transfer_step(AppState& state);

}  // namespace ostrel::gui
