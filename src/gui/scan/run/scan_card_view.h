// The scan cards in the main window, newest first: each card draws what
// scan_card.h works out and turns its clicks into roll actions (stop,
// pause, resume, dismiss, put the roll on screen).
#pragma once

#include "gui/app/app_state.h"

namespace ostrel::gui {

// All cards, in the current ImGui window; nothing when there is no scan.
// The whole state: the cards queue the window's roll actions and show the current roll.
void draw_scan_cards(AppState& state);

}  // namespace ostrel::gui
