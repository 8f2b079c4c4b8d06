// The main window's application, handed to the window toolkit at start-up.
#pragma once

#include "gui/platform/window.h"

#include <optional>
#include <string>

namespace ostrel::gui {

// Builds the application that runs the main window; `startup_roll` is the
// roll folder to open once the window is up, as it was typed.
WindowCallbacks make_main_window(std::optional<std::string> startup_roll);

}  // namespace ostrel::gui
