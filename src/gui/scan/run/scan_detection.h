// Defect detection beside a scan: the worker marks dust and scratches in the
// frames found while the roll is scanned, and writes the heat maps into the
// roll folder. A worker that cannot start costs the scan nothing.
#pragma once

#include "gui/scan/run/scan_slot.h"
#include "pipeline/scan_file/scan_file.h"

#include <filesystem>

namespace ostrel::gui {

// Starts the worker on `folder` and the feed thread reading the live scan
// file, and keeps the job channel and the run's state on the slot. When the
// worker does not start, the failure is logged and the slot is left as it
// was: the scan goes on without detection.
void start_scan_detection(ScanSlot& slot, const std::filesystem::path& folder, const pipeline::ScanFile& scan);

// The scan has ended: no more frames will be found, so the job channel is
// closed and the worker finishes its heat maps.
void end_scan_detection(ScanSlot& slot);

}  // namespace ostrel::gui
