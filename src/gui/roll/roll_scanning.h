// Whether a scan still writes into an open roll: such a roll stays open and
// keeps the Scan tab until its scan ends.
#pragma once

#include "gui/scan/run/scan_slot.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

// Whether some scan of `scans` still captures into the roll with this id.
bool roll_is_scanning(const std::vector<ScanSlot>& scans, uint64_t roll_id);

}  // namespace ostrel::gui
