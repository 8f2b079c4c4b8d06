#include "gui/library/library_busy.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

bool any_export_running(const LibraryWork& work) {
  return std::any_of(work.rolls.begin(), work.rolls.end(),
                     [](const RollSession& r) { return r.export_running && r.export_running->load(); });
}

// A scan has stopped capturing, but the thread that completes its file has
// not finished: moving the library now would move a half-written file.
// Its "finished" flag is taken down once the window has finalised the
// scan, which then is saved.
bool scan_still_saving(const LibraryWork& work) {
  return std::any_of(work.running.scans.begin(), work.running.scans.end(), [](const ScanSlot& s) {
    return s.finish_thread.joinable() && !s.finalised && !(s.finished && s.finished->load());
  });
}

}  // namespace

std::optional<std::string> library_busy_reason(const LibraryWork& work) {
  if (std::any_of(work.running.scans.begin(), work.running.scans.end(),
                  [](const ScanSlot& s) { return capture_running(s); }))
    return std::string(busy_scan_text);
  if (work.scanner_tasks.film_window) return std::string(busy_window_text);
  if (work.profiles_open) return std::string(busy_window_text);
  if (any_export_running(work)) return std::string(busy_export_text);
  if (work.trim_running) return std::string(busy_trim_text);
  if (!work.scanner_tasks.calibration_jobs.empty() || !work.scanner_tasks.eject_jobs.empty() ||
      work.scanner_tasks.firmware_update_job)
    return std::string(busy_scanner_text);
  if (work.transfer_open) return std::string(busy_transfer_text);
  if (scan_still_saving(work)) return std::string(busy_scan_saving_text);
  if (work.recovery_running) return std::string(busy_recovery_text);
  return std::nullopt;
}

}  // namespace ostrel::gui
