/*
 * Tells whether work is under way by reading the scan slots and open rolls afresh on each call,
 * keeping no state of its own. One answer spans the slots and rolls as a whole; the other narrows
 * to a single folder and returns the first reason it meets, scans before open rolls.
 */
#include "gui/history/history_busy.h"

#include "gui/roll/roll_open.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

bool detection_running(const RollSession& roll) {
  return roll.manual_detection && !roll.manual_detection->finished->load();
}

bool slot_detecting(const ScanSlot& slot) {
  return slot.dust_state && slot.dust() == defects::DustWorkerState::running;
}

}  // namespace

bool history_busy(const RunningScans& running, const std::vector<RollSession>& rolls) {
  const auto& slots = running.scans;
  if (std::any_of(slots.begin(), slots.end(), [](const ScanSlot& s) { return capture_running(s); })) return true;
  if (std::any_of(slots.begin(), slots.end(), slot_detecting)) return true;
  return std::any_of(rolls.begin(), rolls.end(), [](const RollSession& r) {
    return (r.export_running && r.export_running->load()) || detection_running(r);
  });
}

std::optional<std::string> roll_folder_in_use(const RunningScans& running, const std::vector<RollSession>& rolls,
                                              const fs::path& folder, bool with_analysis) {
  // Both sides of the comparison pass through comparable_folder, so raw paths are not matched
  // directly.
  const fs::path wanted = comparable_folder(folder);
  for (const ScanSlot& s : running.scans) {
    if (s.roll_folder.empty() || comparable_folder(s.roll_folder) != wanted) continue;
    // A slot without `finished_at` counts as being scanned even when capture_running says no. Dust
    // detection is looked at only after that.
    if (!s.finished_at || capture_running(s)) return "it is being scanned";
    if (slot_detecting(s)) return "dust detection is running on it";
  }
  for (const RollSession& r : rolls) {
    if (comparable_folder(r.folder) != wanted) continue;
    if (r.export_running && r.export_running->load()) return "an export is running on it";
    if (detection_running(r)) return "dust detection is running on it";
    if (with_analysis && r.analysis_job.running()) return "its analysis is running";
  }
  return std::nullopt;
}

}  // namespace ostrel::gui
