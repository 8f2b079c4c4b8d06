// A running scan whose files can no longer be written (the library's disk
// full, a failing drive): the scan file writer or the infrared sink has
// ended on a failure. Such a scan is stopped at once, as Stop stops it, so
// that its card never goes on saying "Scanning" over a roll that no longer
// grows; the strips already written stay in the roll.
#pragma once

#include "base/error.h"
#include "gui/scan/run/active_scan.h"
#include "gui/scan/run/scan_run_parts.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// What the scan's writer or its infrared sink failed with, once either has.
std::optional<Error> scan_output_failure(const ActiveScan& scan);

// The sentence on the card of a scan stopped by that failure.
std::string scan_output_failure_text(const Error& error);

// What the card of such a scan says once its roll was put right (the disk
// took its files again): no more what to do, only why the roll ends there.
inline constexpr std::string_view disk_back_stop_text =
    "The scan stopped when the library's disk could not take its files; the frames scanned up to then are in its "
    "roll.";

// Stops every running scan of `parts` whose output failed, with the
// failure's sentence on its card.
void stop_scans_that_cannot_write(const ScanRunParts& parts);

}  // namespace ostrel::gui
