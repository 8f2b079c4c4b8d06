// Keeps the scanner's storage to the flat-field image a calibration record
// names: every other "uniformity-….tiff" in its root folder is removed.
#pragma once

#include "scanners/velket_session.h"

#include <optional>
#include <string>

namespace ostrel::pipeline {

// Removes every flat-field image of the root folder but `keep`, logging each
// removal (INFO) and each failed one (WARN). A listing that fails removes
// nothing and logs nothing.
void prune_scanner_flat_fields(scanners::VelketSession& scanner, const std::optional<std::string>& keep);

}  // namespace ostrel::pipeline
