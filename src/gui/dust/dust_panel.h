// The dust panel of the Processing tab: per frame, which kinds of defect
// are repaired and shown and at which preset, the heal row, "Remove heals
// (this frame)" and, with OSTREL_LINTER on, "Re-run detection" with the
// run's progress. Drawn at every redraw from the open roll; it keeps no
// state of its own.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

namespace ostrel::gui {

struct DustPanelInputs {
  bool linter = false;               // OSTREL_LINTER is on: dust and scratches too
  bool detection_available = false;  // and the pre-flight has not found detection unusable here
  bool live_scan = false;            // a running scan is writing this roll
  RepaintHandle repaint;
};

// Draws the panel and applies what the user did; the result is that of the
// roll's save when an edit saved it.
Result<void> draw_dust_panel(RollSession& roll, const DustPanelInputs& inputs);

// Under the Heal box while a frame is open: what a click does in heal
// mode, or, while it is off, that clicks on the picture wait for it.
inline constexpr const char* heal_hint = "Click a defect to heal it, or a heal to remove it. [ and ] resize.";
inline constexpr const char* heal_off_hint = "Turn on Heal to click defects and heals.";

}  // namespace ostrel::gui
