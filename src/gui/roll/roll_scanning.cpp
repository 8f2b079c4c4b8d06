/*
 * Looks for a roll's id among the scan slots, ignoring slots without an active scan.
 */
#include "gui/roll/roll_scanning.h"

namespace ostrel::gui {

bool roll_is_scanning(const std::vector<ScanSlot>& scans, uint64_t roll_id) {
  for (const ScanSlot& slot : scans) {
    if (slot.active_scan && slot.roll_id == roll_id) return true;
  }
  return false;
}

}  // namespace ostrel::gui
