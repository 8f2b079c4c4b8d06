// The Scan tab's content: the scanner list and the chosen scanner's
// details, the Start Scanning (or Calibrate) button with the reasons it is
// withheld, and the pane's status lines. The pane keeps nothing of its own:
// it reads the state, and its controls write state fields or queue
// requests in `pane_actions`.
#pragma once

#include "gui/scan/pane/scan_pane_parts.h"
#include "records/calibration.h"

#include <string>
#include <vector>

namespace ostrel::gui {

// One row of the details grid.
struct DetailsRow {
  std::string label;
  std::string value;
};

// The selected scanner's details: "Commissioned", "UUID", "Serial",
// "Software" and "Calibrated", each only when its value is known.
std::vector<DetailsRow> scanner_details_rows(const ScanPaneState& pane, const Calibration* cached);

// The text of the list's entry i: the display name, with the busy word or
// else the note word after " · ".
std::string scanner_entry_text(const ScanPaneState& pane, const RunningScans& running, const ScannerTasksState& tasks,
                               size_t i);

// Draws the pane in the current window, its controls `width` points wide:
// every row above, each with its own part (gui/app/state_parts.h gathers
// them).
void draw_scan_pane(const ScanPaneParts& parts, float width);

}  // namespace ostrel::gui
