// The Scan pane's options for the next scan ("Lint", "Infrared", "Auto
// stop") and, at the pane's foot, "Re-run frame detection" for the open
// roll once nothing is scanned into it.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "records/film_db.h"

#include <string_view>

namespace ostrel::gui {

struct RollSession;

// Whether the chosen film can have an infrared dust frame.
bool infrared_available(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts);

// Why "Infrared" is disabled for the chosen film.
std::string_view infrared_unavailable_text(const ScanPaneState& pane, const FilmDb& films);

void draw_scan_options(ScanPaneState& pane, const DustDetectionGate& dust, const FilmDb& films,
                       const SelectedScannerFacts& facts);

// The current roll's re-detection button (raises `redetect_dialog_open`,
// the processing tab's question); nothing without a roll or while a scan of
// `running` writes into it.
void draw_redetect_row(const RunningScans& running, bool& redetect_dialog_open, const RollSession* roll);

}  // namespace ostrel::gui
