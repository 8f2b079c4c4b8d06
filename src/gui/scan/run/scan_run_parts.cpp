/*
 * Binds the parts to the window's state by reference, the ending step included, so `state` must
 * outlive them.
 */
#include "gui/scan/run/scan_run_parts.h"

#include "gui/app/app_state.h"
#include "gui/roll/roll_open.h"

namespace ostrel::gui {

ScanRunParts scan_run_parts(AppState& state) {
  return {state.running, state.rolls, state.clock, state.repaint,
          [&state](size_t index, bool disconnected) {
            end_scan_on_scanner(state.running.scans, index, disconnected, state.repaint, state.library_rolls);
          }};
}

}  // namespace ostrel::gui
