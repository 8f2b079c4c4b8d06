/*
 * Tells from the scan slots which rolls and folders are still in use.
 */
#include "gui/scan/run/roll_scanning.h"

#include "gui/roll/roll_open.h"

namespace ostrel::gui {

bool roll_is_scanning(const std::vector<ScanSlot>& scans, uint64_t roll_id) {
  for (const ScanSlot& slot : scans) {
    if (slot.active_scan && slot.roll_id == roll_id) return true;
  }
  return false;
}

std::vector<std::filesystem::path> scanning_folders(const std::vector<ScanSlot>& scans) {
  std::vector<std::filesystem::path> folders;
  // A slot counts until it is finished, even after its active scan has gone. Compare only with
  // paths also passed through comparable_folder.
  for (const ScanSlot& s : scans)
    if (!s.roll_folder.empty() && !s.finished_at) folders.push_back(comparable_folder(s.roll_folder));
  return folders;
}

}  // namespace ostrel::gui
