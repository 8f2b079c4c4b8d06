// The actions that the screens queue during a frame, carried out at its
// end: each goes to the roll's actions (gui/roll/roll_actions.h) or the
// scan's (gui/scan/run/scan_actions.h). The queue lives here, above both,
// so that neither reaches for the other.
#pragma once

#include "gui/app/roll_action.h"
#include "gui/scan/run/scan_card_view.h"

#include <vector>

namespace ostrel::gui {

struct AppState;

// Queues what the scan cards were clicked for, in the order of the clicks.
void queue_scan_card_presses(std::vector<RollAction>& queue, const std::vector<ScanCardPress>& presses);

// Carries out the queued actions in their order; actions they queue wait
// for the next frame. The Scan pane's start requests are queued first, as
// `start_scan` actions.
// The whole state: the actions open, switch and close rolls and run scans.
void run_roll_actions(AppState& state);

}  // namespace ostrel::gui
