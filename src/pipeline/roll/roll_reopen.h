// What the opening of a roll puts right after a scan that was killed (a
// crash, a kill, a power cut): the scan file is recovered or its cut-short
// finalisation ended, so that the roll opens with every whole strip it
// holds, and the dust map the infrared sink was building is removed, since
// nothing finishes it.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace ostrel::pipeline {

inline constexpr const char* ROLL_LOG = "ostrel::pipeline::roll";

struct ReopenedRoll {
  bool scan_recovered = false;  // "image.tiff" was not final and now is
  uint32_t strips = 0;          // whole strips the scan file holds
  bool unfinished_map_removed = false;
  uint64_t unfinished_map_bytes = 0;
};

// Run before a roll's scan file is opened. A folder without "image.tiff",
// or whose "image.tiff" this user may not write, is left alone; each repair is logged with the roll's folder. Fails
// with the recovery's sentence when the scan file is damaged or cannot be written (the roll then stays as it was, for a
// later opening).
Result<ReopenedRoll> reopen_roll_after_kill(const std::filesystem::path& folder);

}  // namespace ostrel::pipeline
