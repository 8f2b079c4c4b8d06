// The library location controller: puts the library somewhere else (use a
// library already there, move the current one there, or start a new one),
// runs a move on a thread of its own and reports its outcome, and watches
// every two seconds whether a library kept elsewhere is still reachable.
// Everything runs on the interface thread, once per frame, on the whole
// state: taking up another library closes every roll and reads again what
// each screen holds of it.
#pragma once

#include "gui/app/app_state.h"
#include "gui/library/about_library.h"

#include <chrono>

namespace ostrel::gui {

inline constexpr std::chrono::seconds library_poll_interval{2};
inline constexpr const char* folder_chooser_title = "Choose a folder for the Ostrel library";

// The frame's step: the availability poll, then the window of the dialog in
// progress (or "Library not found" while the library is unavailable), and
// what its buttons ask for.
// Whole state: taking up another library closes every roll and replaces what each screen holds.
void update_library_location(AppState& state);

// The availability poll alone: when two whole seconds have passed since the
// last check, checks the library once and acts on a change. True when it
// checked.
// Whole state: a library that comes back is read again into every screen's records.
bool poll_library_availability(AppState& state);

// Carries out a press of the About window's library row: "Change…" opens
// the folder chooser, "Use default" takes the per-user folder (or shows why
// it cannot be found); the folder then goes to check_library_folder_choice.
// Whole state: the choice is refused while any screen's work holds the library.
void act_on_library_request(AppState& state, LibraryRequest request);

// Closes every open roll, in the order of the open-roll list.
// Whole state: closing a roll ends its work in every screen and its scans' view of it.
void close_all_roll_sessions(AppState& state);

// Reads the library's film types, processing profiles, EXIF defaults,
// export settings and roll list again, each replacing the one held, and
// has the Scan pane read the scanner's calibration copy again.
// Whole state: the records of several screens, and the running scans' folders for the recovery.
void reload_library_contents(AppState& state);

// After the film list may have been replaced: a film type chosen on the
// Scan pane goes back to the automatic choice; the slides stay.
void reset_film_choice(ScanPaneState& scan_pane);

}  // namespace ostrel::gui
