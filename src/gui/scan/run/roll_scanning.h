// Whether a scan still writes into an open roll: such a roll stays open and
// keeps the Scan tab until its scan ends (close_unscanned_roll,
// gui/frame_view/roll_switch.h, spares it).
#pragma once

#include "gui/scan/run/scan_slot.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ostrel::gui {

// Whether some scan of `scans` still captures into the roll with this id.
bool roll_is_scanning(const std::vector<ScanSlot>& scans, uint64_t roll_id);

// The folders that scans of this run still write into (not complete yet).
std::vector<std::filesystem::path> scanning_folders(const std::vector<ScanSlot>& scans);

}  // namespace ostrel::gui
