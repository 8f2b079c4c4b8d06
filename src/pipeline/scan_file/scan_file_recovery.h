// Bringing back a roll whose scan was cut short (a kill, a crash, a power
// cut): every tile of such a file is on disk, but its directories were never
// finalised, so it would open with no tiles at all.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace ostrel::pipeline {

struct RecoveredScan {
  bool recovered = false;     // false: the file was finalised already, or held no whole strip
  uint32_t tile_columns = 0;  // level-0 tile columns the finalised file holds
  uint32_t width_px = 0;      // the roll's written width in level-0 columns
};

// For a file that was never finalised: keeps the whole level-0 tile columns
// from the left whose index entries all point at tiles inside the file,
// rebuilds the reduced levels from them, finalises and syncs the file as the
// writer does. A finalised file is left as it is and its width reported.
Result<RecoveredScan> recover_unfinalised_scan(const std::filesystem::path& path);

}  // namespace ostrel::pipeline
