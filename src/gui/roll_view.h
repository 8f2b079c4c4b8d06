// The current roll in the frame view: its tile viewer made when the roll
// becomes current and dropped when it stops being current, and its tiles
// drawn through the film preview at the level the zoom calls for.
#pragma once

#include "base/result.h"
#include "gui/app_state.h"

#include <imgui.h>

namespace ostrel::gui {

// Level-0 columns the roll's written tiles reach.
uint32_t written_length(const pipeline::ScanLayout& layout);

// Makes the roll's viewer unless it has one. Needs the roll's scan file.
Result<void> open_tile_viewer(RollSession& roll, RepaintHandle repaint);

// Keeps the view's pan and zoom (unless the roll was never fitted), then
// drops the viewer: its threads end, its textures are released.
void drop_tile_viewer(RollSession& roll);

// The pyramid level for a zoom in screen points per level-0 pixel: the
// finest level with at least one level pixel per point.
uint32_t tile_level_for_zoom(float zoom);

// Pumps the finished tiles and draws the visible ones into the rectangle;
// missing tiles show as a placeholder and are asked for.
void draw_roll_tiles(AppState& state, RollSession& roll, ImVec2 pos, ImVec2 size);

}  // namespace ostrel::gui
