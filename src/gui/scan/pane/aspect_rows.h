// The Scan pane's Aspect row: Auto, the four film formats, or a custom
// ratio typed into the "Custom Aspect Ratio" window.
#pragma once

#include "gui/app/app_state.h"

#include <string>

namespace ostrel::gui {

// What the closed combo shows: "Auto" or the aspect's label.
std::string aspect_choice_text(const AppState& state);

void draw_aspect_rows(AppState& state, float width);

}  // namespace ostrel::gui
