// The Scan pane's drawing of the scanner software update: the progress row
// or the "Update Velket…" offer in the place of Start Scanning, and the two
// windows, "Update Velket Software" and "Scanner in Bootloader Mode".
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/software/software_update_flow.h"

namespace ostrel::gui {

// The update's part of the Start Scanning area; true when it takes the
// whole area (the selected scanner is being updated, or is offered an
// update), so that the task rows and Start Scanning are not drawn.
bool draw_software_update_row(ScannerTasksState& tasks, const ScanPaneState& pane, const SelectedScannerFacts& facts,
                              float width);

// Once per frame of the pane, before the row: takes the running update's
// result, searches for a boot-loader device, and draws the two windows,
// each while it is open, acting on their buttons.
void update_software_screens(const ScanPaneParts& parts);

}  // namespace ostrel::gui
