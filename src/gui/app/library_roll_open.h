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

}  // namespace ostrel::gui
