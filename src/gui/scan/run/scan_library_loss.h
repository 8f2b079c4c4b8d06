// A running scan whose roll folder is no longer where the library keeps it:
// the library folder was renamed, moved or removed while the scanner
// streamed (the scan's files, held open, would go on growing wherever the
// folder went). Such a scan is stopped at once and writes nothing more; its
// card says that the library is not found.
#pragma once

#include "gui/scan/run/scan_run_parts.h"

#include <filesystem>
#include <string>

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

}  // namespace ostrel::gui
