// Whether a scan still writes into an open roll: such a roll stays open and
// keeps the Scan tab until its scan ends.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/scan/run/scan_slot.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace ostrel::gui {

// Whether some scan of `scans` still captures into the roll with this id.
bool roll_is_scanning(const std::vector<ScanSlot>& scans, uint64_t roll_id);

// The folders that scans of this run still write into (not complete yet).
std::vector<std::filesystem::path> scanning_folders(const std::vector<ScanSlot>& scans);

// Closes the roll with this id (close_roll_session) unless some scan of
// `scans` still captures into it: such a roll stays open.
void close_unscanned_roll(std::vector<RollSession>& rolls, std::optional<uint64_t>& current_roll,
                          std::map<std::filesystem::path, KeptRollWork>& kept_roll_work,
                          const std::vector<ScanSlot>& scans, uint64_t id);

}  // namespace ostrel::gui
