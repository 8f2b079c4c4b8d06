// The frame loop's step of the window "About Ostrel" (gui/about/about_window.h
// draws it): what it shows is gathered from the whole state, and a library
// choice made in it may close every roll and read again each screen's
// records.
#pragma once

#include "gui/about/about_window.h"

namespace ostrel::gui {

struct AppState;

// What the window shows: the selected scanner's software, a newer release,
// the logs' switch, the keys and where the library is and whether it may
// move.
AboutInputs about_inputs(const AppState& state);

// While `about.open`, draws the window and carries out what the user chose;
// Escape or the close button close it.
void run_about_step(AppState& state);

}  // namespace ostrel::gui
