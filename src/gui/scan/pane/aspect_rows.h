// The Scan pane's Aspect row: Auto, the four film formats, or a custom
// ratio typed into the "Custom Aspect Ratio" window.
#pragma once

#include "gui/scan/pane/scan_pane_parts.h"
#include "gui/scan/pane/scan_pane_state.h"

#include <optional>

#include <string>

namespace ostrel::gui {

struct RollSession;

// What the closed combo shows: "Auto" or the aspect's label.
std::string aspect_choice_text(const ScanPaneState& pane);

void draw_aspect_rows(ScanPaneState& pane, float width);

// The pane's Aspect becomes the roll's: Auto lets its next detection
// measure the frames; a fixed aspect other than the roll's is set and
// saved (a failed save is the pane's message `status`). True when the roll's
// frames must be found again at it.
bool give_roll_pane_aspect(const ScanPaneState& pane, std::optional<std::string>& status, RollSession& roll);

// Whether the pane's Aspect is other than the roll's: Auto against a fixed
// one, or another fixed ratio.
bool pane_aspect_differs(const ScanPaneState& pane, const RollSession& roll);

// Once the photographer changed the Aspect: a roll being scanned takes it
// at once and finds its frames at it as it grows; a finished roll open
// keeps its frames until the re-detection question (`redetect_question_open`
// raised here) is answered with a re-run. While no question is open, the
// pane shows the current roll's own Aspect.
void hand_pane_aspect_to_roll(const ScanPaneParts& parts, RollSession* roll, bool& redetect_question_open);

}  // namespace ostrel::gui
