#include "gui/library/library_busy.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

bool any_export_running(const AppState& state) {
  return std::any_of(state.rolls.begin(), state.rolls.end(),
                     [](const RollSession& r) { return r.export_running && r.export_running->load(); });
}

// A scan has stopped capturing, but the thread that completes its file has
// not finished: moving the library now would move a half-written file.
bool scan_still_saving(const AppState& state) {
  return std::any_of(state.running.scans.begin(), state.running.scans.end(), [](const ScanSlot& s) {
    return s.finish_thread.joinable() && !(s.finished && s.finished->load());
  });
}

}  // namespace

std::optional<std::string> library_busy_reason(const AppState& state) {
  if (std::any_of(state.running.scans.begin(), state.running.scans.end(),
                  [](const ScanSlot& s) { return capture_running(s); }))
    return std::string(busy_scan_text);
  if (state.scanner_tasks.film_window) return std::string(busy_window_text);
  if (state.processing.profiles_open) return std::string(busy_window_text);
  if (any_export_running(state)) return std::string(busy_export_text);
  if (state.history.trim_running) return std::string(busy_trim_text);
  if (!state.scanner_tasks.calibration_jobs.empty() || !state.scanner_tasks.eject_jobs.empty() ||
      state.scanner_tasks.firmware_update_job)
    return std::string(busy_scanner_text);
  if (state.library_windows.transfer_open) return std::string(busy_transfer_text);
  if (scan_still_saving(state)) return std::string(busy_scan_saving_text);
  return std::nullopt;
}

}  // namespace ostrel::gui
