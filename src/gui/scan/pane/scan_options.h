// The Scan pane's options for the next scan ("Lint", "Infrared", "Auto
// stop") and, at the pane's foot, "Re-run frame detection" for the open
// roll once nothing is scanned into it.
#pragma once

#include "gui/app/app_state.h"
#include "gui/scan/pane/scan_pane_facts.h"

#include <string_view>

namespace ostrel::gui {

// Whether the chosen film can have an infrared dust frame.
bool infrared_available(const AppState& state, const SelectedScannerFacts& facts);

// Why "Infrared" is disabled for the chosen film.
std::string_view infrared_unavailable_text(const ScanPaneState& pane);

void draw_scan_options(AppState& state, const SelectedScannerFacts& facts);

// The current roll's re-detection button (raises `redetect_dialog_open`);
// nothing without a roll or while it is scanned into.
// The whole state: it asks whether the roll is being scanned and opens the window's question.
void draw_redetect_row(AppState& state, const RollSession* roll);

}  // namespace ostrel::gui
