// The parts of the window's whole state that the screens take, gathered
// here, above every screen: a screen is handed its parts and never holds
// the whole state.
#pragma once

#include "gui/history/history_panel.h"
#include "gui/library/library_busy.h"
#include "gui/library/transfer_dialog.h"
#include "gui/processing/processing_panel.h"
#include "gui/scan/pane/scan_pane_parts.h"
#include "gui/scan/run/live_scan_view.h"
#include "gui/scan/run/scan_actions.h"
#include "gui/scan/run/scan_card_view.h"
#include "gui/scan/run/scan_run_parts.h"

namespace ostrel::gui {

struct AppState;

// What the Scan pane's rows take.
ScanPaneParts scan_pane_parts(AppState& state);

// What the per-frame upkeep of the running scans takes, ending a scan
// through the window's end_scan_on_scanner.
ScanRunParts scan_run_parts(AppState& state);

// What a scan start takes.
ScanStartParts scan_start_parts(AppState& state);

// What the per-frame upkeep of the scans of this run takes.
LiveScanParts live_scan_parts(AppState& state);

// What the scan cards take.
ScanCardsParts scan_cards_parts(AppState& state);

// What the scan history column takes.
HistoryParts history_parts(AppState& state);

// The work that may hold the library now.
LibraryWork library_work(const AppState& state);

// What opening the Import / Export dialog takes.
LibraryTransferParts library_transfer_parts(AppState& state);

// What the Processing tab takes.
ProcessingPanelParts processing_panel_parts(AppState& state);

}  // namespace ostrel::gui
