// Why the library folder cannot change now: the work that writes into the
// library or holds its files. The About window disables its library
// controls with the reason, the folder choice ignores a folder meanwhile,
// and the confirmation refuses its actions with it.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

inline constexpr std::string_view busy_scan_text = "Finish the scan and close it first.";
inline constexpr std::string_view busy_window_text = "Close the film or profile window first.";
inline constexpr std::string_view busy_export_text = "Wait for the export to finish first.";
inline constexpr std::string_view busy_trim_text = "Wait for the trim to finish first.";
inline constexpr std::string_view busy_scanner_text = "Wait for the scanner to finish first.";
inline constexpr std::string_view busy_transfer_text = "Close the Import / Export dialog first.";
inline constexpr std::string_view busy_scan_saving_text = "Wait for the scan to finish saving first.";
inline constexpr std::string_view busy_recovery_text = "Wait for the recovery of the library's rolls to finish first.";

// The work of the screens that may hold the library: the scans, the
// scanners' jobs and the film window, the open rolls' exports, and the
// windows of the screens above this folder as flags (gui/app/state_parts.h
// gathers them).
struct LibraryWork {
  const RunningScans& running;
  const ScannerTasksState& scanner_tasks;
  const std::vector<RollSession>& rolls;
  bool profiles_open = false;     // the processing profiles window
  bool trim_running = false;      // a trim of the scan history
  bool transfer_open = false;     // the Import / Export dialog
  bool recovery_running = false;  // the recovery of the library's killed rolls
};

// The first that applies: a scan capturing; the film window; the profiles
// window; an export on an open roll; a trim; a calibration, an eject or a
// software update; the Import / Export dialog; a scan whose file is still
// being finished; the recovery of killed rolls, which writes into them. A film-base search and a dust detection do not
// count.
std::optional<std::string> library_busy_reason(const LibraryWork& work);

}  // namespace ostrel::gui
