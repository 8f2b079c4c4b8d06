// The frame grid on screen: every frame of the open roll as a cell with its
// preview, defect overlays, name and suggested-turn badge, inside a scroll
// area filling the view. Ctrl+wheel resizes the cells. What the clicks do
// is frame_grid.h.
#pragma once

#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/services/main_tab.h"

#include <imgui.h>

namespace ostrel::gui {

inline constexpr const char* missing_preview_text = "…";

// Draws the grid into the rectangle and applies its clicks, the badge and
// the zoom. Cells are recorded as "cell <frame number>" and badges as
// "badge <frame number>" for tests.
void draw_frame_grid(const TextureRegistry& textures, RollSession& roll, ImVec2 pos, ImVec2 size);

// Whether the central view shows the grid: a roll with frames on the
// Processing or Export tab and no frame open.
bool grid_shown(MainTab tab, const RollSession& roll);

}  // namespace ostrel::gui
