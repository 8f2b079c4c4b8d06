// Bringing back a roll whose scan was cut short (a kill, a crash, a power
// cut): every tile of such a file is on disk, but its directories were never
// finalised, so it would open with no tiles at all.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_finalise.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace ostrel::pipeline {

struct RecoveredScan {
  bool recovered = false;     // false: the file was finalised already, or held no whole strip
  uint32_t tile_columns = 0;  // level-0 tile columns the finalised file holds
  uint32_t width_px = 0;      // the roll's written width in level-0 columns
  uint32_t height_px = 0;     // the roll's height (0 when no whole strip was there)
  // A finished file whose reduced levels were damaged (they did not follow
  // from its full-size level), made again from it: no scan was cut short.
  bool damaged_levels = false;
};

// How far the recovery of a roll has come, told as it goes: the strips
// whose reduced levels are written again (`done` of `total`, from 0 to
// `total`), then each later step once before it starts. A watch may stop
// the process at any of them: every step leaves the roll as a kill there
// would, for the next recovery to go on from.
enum class RecoveryStep : uint8_t { strips, infrared_map, record, end_cut };
using RecoveryWatch = std::function<void(RecoveryStep step, uint32_t done, uint32_t total)>;

// For a file that was never finalised: keeps the whole level-0 tile columns
// from the left whose index entries all point at tiles inside the file,
// rebuilds the reduced levels from them, finalises and syncs the file as the
// writer does. The writer appends its tiles in an order that follows from
// the roll's height alone, so the kept base tiles lie where a scan of just
// those strips puts them: the reduced levels are written again in their
// places and the file ends byte for byte as that scan would have ended it
// (no tile of the cut-short scan left behind, no stale index entry). A file
// whose base tiles are not in that order keeps them where they are and gets
// its reduced levels after them.
// A file whose finalisation was cut short is finalised to the end; a
// finalised file whose reduced levels do not follow from its level 0 (a
// finalisation cut short by an older build) gets them rebuilt. Index entries
// past a finalised level's tiles are zeroed. A finalised file is otherwise
// left as it is and its width reported.
// A file with another name (a hard link to it elsewhere) is only read: a
// finalised file whose levels follow from its level 0 is reported as it is,
// and every other case fails with another_name_error, the file untouched.
Result<RecoveredScan> recover_unfinalised_scan(const std::filesystem::path& path, const ScanWriteFault& fault = {},
                                               const RecoveryWatch& watch = {});

}  // namespace ostrel::pipeline
