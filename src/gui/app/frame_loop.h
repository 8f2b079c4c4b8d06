// The window's update, once per displayed frame on the interface thread. It
// runs its steps in a fixed order: the close request, the notices, the
// windows and dialogs, the keyboard, the panels, and last the queued roll
// actions. Each window exists because a field of the state says so, and the
// step that draws it clears that field when it is done.
#pragma once

#include "gui/app/app_state.h"
#include "gui/history/roll_card.h"

namespace ostrel::gui {

// Sizes of the panels, in points.
inline constexpr float side_panel_width = 380.0f;
// With a 14-point margin beside it, the frame view's left inset while the
// history panel is in.
inline constexpr float history_panel_width = 496.0f;
inline constexpr float panel_margin = 8.0f;

// The whole state: the frame loop composes every screen and step of it.
void update(AppState& state);

// The close request: with nothing running, a close ends the loop.
// The whole state: "Quit anyway" ends the scans, which reach the roll list.
void handle_close_request(AppState& state);

}  // namespace ostrel::gui
