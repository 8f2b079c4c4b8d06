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
  for (const ScanSlot& s : scans)
    if (!s.roll_folder.empty() && !s.finished_at) folders.push_back(comparable_folder(s.roll_folder));
  return folders;
}

void close_unscanned_roll(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                          std::map<std::filesystem::path, KeptRollWork>& kept_roll_work,
                          const std::vector<ScanSlot>& scans, uint64_t id) {
  if (roll_is_scanning(scans, id)) return;
  close_roll_session(rolls, current_roll, kept_roll_work, id);
}

}  // namespace ostrel::gui
