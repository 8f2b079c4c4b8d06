// The Scan pane's eject row: "◀ Eject" and "Eject ▶" (or the running
// eject's status rows), when they are enabled and why not, the eject's
// start and final event, and the scanner's information line under the row.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/tasks/scanner_tasks.h"

#include <string_view>
#include <vector>

namespace ostrel::gui {

using EjectRecord = TaskRecord<EjectTask, pipeline::GateEvent>;

inline constexpr std::string_view eject_back_label = "◀ Eject";
inline constexpr std::string_view eject_through_label = "Eject ▶";
inline constexpr std::string_view gate_uncalibrated_text = "This scanner is not calibrated: the gate cannot be read";
inline constexpr std::string_view gate_unzeroed_text =
    "Select a zeroed film first: the gate is read at its Zero light level";
inline constexpr std::string_view eject_busy_text = "Not while the scanner is busy";
// Seconds an information note stays on the line.
inline constexpr std::chrono::seconds info_line_seconds{7};

// Clears the pane's message and starts the eject of `uuid` with `pulses`;
// a thread that cannot start ends as "Eject failed: {}".
void start_eject(const ScanPaneParts& parts, const scanners::ScannerUuid& uuid, const LedPulses& pulses, bool through);

// What each eject did, on its scanner's information line.
void handle_eject_records(ScanPaneState& pane, const ScannerTasksState& tasks, std::vector<EjectRecord> records);

// The eject row, for the selected scanner.
void draw_eject_row(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width);

// The selected scanner's information line (what its last eject or film
// change did), drawn under the rows whose buttons make it, so that the line
// coming or going moves none of the buttons a person is about to press.
void draw_scanner_info_line(ScanPaneState& pane, const ScannerTasksState& tasks, RepaintHandle repaint,
                            const SelectedScannerFacts& facts);

}  // namespace ostrel::gui
