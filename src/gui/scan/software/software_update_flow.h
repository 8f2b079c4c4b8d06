// The Scan pane's side of the scanner software update: whether the selected
// scanner is offered one, starting an update or a boot-loader recovery under
// the one-at-a-time rule, taking the run's one message, and the search for a
// device left in the boot-loader. Drawing is update_offer.h.
#pragma once

#include "gui/scan/pane/scan_pane_parts.h"
#include "scanners/scanner_uuid.h"

#include <optional>
#include <string_view>

namespace ostrel::gui {

inline constexpr std::string_view one_update_at_a_time_text =
    "Another scanner is being updated. Scanners are updated one at a time.";
inline constexpr std::string_view update_stopped_text = "the update stopped unexpectedly";
inline constexpr std::string_view update_failed_label = "update failed";
inline constexpr std::string_view up_to_date_text = "Scanner software up to date";
inline constexpr std::string_view recovering_text = "Recovering the scanner found in boot-loader mode";

// The selected scanner's software version, when the versions list reaches it.
std::optional<uint32_t> selected_software_version(const ScanPaneState& pane);

// An update is offered only for newer software than the scanner's, and never
// to a scanner that cannot be used.
bool software_outdated(const ScanPaneState& pane, const ScannerTasksState& tasks);

// The muted line when no update is offered and both versions are known.
std::optional<std::string_view> software_status_line(const ScanPaneState& pane, const ScannerTasksState& tasks);

// Starts updating `scanner` after the window's confirm: refused into the
// pane's message when the scanner is busy or another run goes on.
void start_software_update(const ScanPaneParts& parts, const scanners::ScannerUuid& scanner);

// Starts restoring the device found in the boot-loader, under the same rule.
void start_bootloader_recovery(const ScanPaneParts& parts);

// Takes the running update's message, or its silent end, without waiting;
// a failure is the scanner's note or the pane's message `status`.
void take_software_update_result(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status);

// Looks for a boot-loader device at most every two seconds while no scan
// captures and no update runs; opens the window once per appearance.
void search_for_bootloader_device(ScannerTasksState& tasks, const RunningScans& running, RepaintHandle repaint);

}  // namespace ostrel::gui
