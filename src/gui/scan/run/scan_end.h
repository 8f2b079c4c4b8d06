// Ending a scan on its scanner: the scanner told to stop, the scan's files
// completed on a thread of their own, and its roll's entry put first in
// the library's list. Runs on the interface thread.
#pragma once

#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"
#include "library/roll_list.h"

#include <cstddef>
#include <vector>

namespace ostrel::gui {

// Ends the scan of scanner slot `index`: the slot goes idle (marked
// disconnected when the scanner vanished), a running scan is handed to a
// thread that drops it, which completes its file, and the roll's entry is
// read afresh and put first in the library's roll list.
void end_scan_on_scanner(std::vector<ScanSlot>& scans, size_t index, bool disconnected, const RepaintHandle& repaint,
                         std::vector<library::RollListEntry>& library_rolls);

}  // namespace ostrel::gui
