// The scan cards in the main window, newest first: each card draws what
// scan_card.h works out and turns its clicks into roll actions (stop,
// pause, resume, dismiss, put the roll on screen).
#pragma once

namespace ostrel::gui {

struct AppState;

// All cards, in the current ImGui window; nothing when there is no scan.
// The whole state: the cards queue the window's roll actions, read the open
// and current rolls and the clock, and ask for repaints.
void draw_scan_cards(AppState& state);

}  // namespace ostrel::gui
