// A running scan whose roll folder is no longer where the library keeps it:
// the library folder was renamed, moved or removed while the scanner
// streamed (the scan's files, held open, would go on growing wherever the
// folder went). Such a scan is stopped at once and writes nothing more; its
// card says that the library is not found.
#pragma once

#include "gui/scan/run/scan_run_parts.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// "Library not found: " and the sentence of a library that is not
// available, then that the scan stopped there.
std::string library_lost_text(const std::filesystem::path& library);
// The same for a roll folder gone from a library that is still there.
std::string roll_folder_lost_text(const std::filesystem::path& roll_folder);

// Stops every running scan whose roll folder no longer is the folder it
// began in, with its writes given up first. True when the library folder
// itself is gone for one of them.
bool stop_scans_that_lost_their_library(const ScanRunParts& parts);

// What the card of such a scan says once its roll folder is back where it
// was (the library came back, the folder was put back): no more that the
// library is not found or the folder is to be put back.
inline constexpr std::string_view folder_back_stop_text =
    "The scan stopped while its roll folder was away from the library and wrote nothing more; the frames scanned "
    "up to then are in its roll.";

// Once per update: the card of every scan stopped that way whose roll
// folder is itself again where it was takes `folder_back_stop_text`.
void note_lost_roll_folders_back(std::vector<ScanSlot>& scans);

}  // namespace ostrel::gui
