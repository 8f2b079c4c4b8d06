// The window's side of the recovery of the library's killed rolls: started
// when the library is listed, its results taken into the list every frame,
// a roll asked for meanwhile opened once it has been looked at, and what it
// recovered said once it has ended.
#pragma once

namespace ostrel::gui {

struct AppState;

// Starts the recovery over the listed rolls, after one still running has
// ended (it stops after the roll it is at), so that no two recoveries ever
// write one roll.
void start_library_recovery(AppState& state);

// Takes what the recovery has done; once it has ended, posts the
// "Recovered …" notice and opens the roll asked for meanwhile.
void run_library_recovery_step(AppState& state);

// The same, waiting for the recovery to end (a test that looks at the
// library as the start left it).
void finish_library_recovery(AppState& state);

}  // namespace ostrel::gui
