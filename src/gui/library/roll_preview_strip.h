// A roll's preview strip in the library list, drawn across the given width
// at its own aspect; nothing until its picture has come.
#pragma once

#include "gui/app/app_state.h"

namespace ostrel::gui {

void draw_roll_preview_strip(const AppState& state, const std::filesystem::path& folder, float width);

}  // namespace ostrel::gui
