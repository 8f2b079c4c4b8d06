// What keeps the scan history from deleting or trimming a roll: a scan
// still writing into its folder, and work on the open roll of that folder.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/scan/run/running_scans.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// A scan captures, an export runs on an open roll, or dust detection
// ("lint") runs anywhere: no trim is offered meanwhile.
bool history_busy(const RunningScans& running, const std::vector<RollSession>& rolls);

// Why this roll folder is in use, as a clause ("it is being scanned", "an
// export is running on it", "dust detection is running on it", and with
// `with_analysis` "its analysis is running"); none when it is free.
std::optional<std::string> roll_folder_in_use(const RunningScans& running, const std::vector<RollSession>& rolls,
                                              const std::filesystem::path& folder, bool with_analysis);

}  // namespace ostrel::gui
