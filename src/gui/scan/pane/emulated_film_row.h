// The Scan pane's emulated-film row: "Emulated film:" and its four buttons,
// drawn only while the emulated scanner is the selected one.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"

namespace ostrel::gui {

void draw_emulated_film_row(ScanPaneState& pane, const ScannerTasksState& tasks, const SelectedScannerFacts& facts,
                            float width);

}  // namespace ostrel::gui
