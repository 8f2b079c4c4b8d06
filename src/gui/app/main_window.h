// The main window's application, handed to the window toolkit at start-up.
#pragma once

#include "gui/app/app_state.h"
#include "gui/platform/window.h"

namespace ostrel::gui {

// The factory that builds the AppState once the window exists and runs it:
// one update per frame, and "ostrel closed" once the window has closed.
AppFactory make_main_window(StartupInputs inputs);

// The window as the program opens it: "Ostrel", 1500 × 1000, its icon.
WindowDescription main_window_description();

}  // namespace ostrel::gui
