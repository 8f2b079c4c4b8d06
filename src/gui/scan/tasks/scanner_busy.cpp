/*
 * Finds what holds a scanner by asking the running scans, the film window, the task lists and the
 * software update in turn, and returning at the first match.
 */
#include "gui/scan/tasks/scanner_busy.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

// Timed-out tasks count too, since they stay listed until their thread ends.
template <class Task>
bool holds(const std::vector<Task>& tasks, const scanners::ScannerUuid& uuid) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const Task& t) { return t.scanner == uuid; });
}

}  // namespace

std::optional<ScannerBusy> scanner_busy_reason(const RunningScans& running, const ScannerTasksState& tasks,
                                               const scanners::ScannerUuid& uuid) {
  for (const ScanSlot& scan : running.scans) {
    // A finalised slot is passed over, not taken as the answer, so a later slot for the same
    // scanner is still found.
    if (scan.scanner != uuid || scan.finalised) continue;
    return scan.active_scan ? ScannerBusy::Scanning : ScannerBusy::FinishingLastScan;
  }
  if (tasks.film_window && tasks.film_window->scanner == uuid) return ScannerBusy::InFilmWindow;
  if (holds(tasks.calibration_jobs, uuid)) return ScannerBusy::Calibrating;
  if (holds(tasks.eject_jobs, uuid)) return ScannerBusy::Ejecting;
  if (holds(tasks.autobase_jobs, uuid)) return ScannerBusy::FindingFilmBase;
  const auto& update = tasks.firmware_update_job;
  // A recovery has no target and so marks no scanner busy here.
  if (update && update->target && *update->target == uuid) return ScannerBusy::UpdatingSoftware;
  return std::nullopt;
}

}  // namespace ostrel::gui
