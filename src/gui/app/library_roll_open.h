// Opening a roll of the library. Only one roll opened from the library
// stays open: opening another closes the rolls that are not being scanned,
// unless one of them is busy exporting or detecting dust, in which case
// nothing is opened or closed and a notice says why. Runs on the interface
// thread.
#pragma once

#include <filesystem>

namespace ostrel::gui {

struct AppState;

// Opens the roll folder, or only makes it current (and shows the Processing
// tab) when it is open already. A roll closed before in this run gets back
// its undo history, open frame and heal mode. Failures are in
// `state.messages.text` or `state.messages.notice`.
// The whole state: opening closes the idle rolls, reads the library's list
// and defaults, switches the tab and says a failure in the message slots.
void open_library_roll(AppState& state, const std::filesystem::path& folder);

// Once per update: every open roll whose scan a fault left unfinished (its
// disk full or failing, its library's folder away), or whose record keeps
// the note such a fault left, is taken up again as its next opening would
// take it up, once the fault is gone: tried every few seconds on the roll's
// clock, and at once when the roll is opened again (its card clicked).
void pick_up_open_rolls(AppState& state);

}  // namespace ostrel::gui
