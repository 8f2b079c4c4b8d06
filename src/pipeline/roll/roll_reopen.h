// What the opening of a roll puts right after a scan that was killed (a
// crash, a kill, a power cut): the scan file is recovered or its cut-short
// finalisation ended, so that the roll opens with every whole strip it
// holds, and the dust map the infrared sink was building is removed, since
// nothing finishes it.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_file_recovery.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::pipeline {

inline constexpr const char* ROLL_LOG = "ostrel::pipeline::roll";

struct ReopenedRoll {
  bool scan_recovered = false;   // "image.tiff" was not final and now is
  bool levels_repaired = false;  // it was final, but its reduced levels were damaged and are made again
  uint32_t strips = 0;           // whole strips the scan file holds
  uint32_t width_px = 0;         // the columns those strips hold
  bool unfinished_map_removed = false;
  uint64_t unfinished_map_bytes = 0;
  bool infrared_map_rebuilt = false;  // "heatmap_ir.raw" and "ir.json" made again from "ir.raw"
  uint64_t infrared_columns = 0;      // the scan columns the rebuilt map covers
};

// The link target of the roll's "image.tiff" when it is a symbolic link.
// Such a roll is not opened, recovered or written: its writers would change
// a file that is not its own.
std::optional<std::filesystem::path> roll_scan_link(const std::filesystem::path& folder);

// The words of a roll whose "image.tiff" is a symbolic link, in place of its
// pictures: the file it links to and how to open the roll. "Not opened: its
// image.tiff is a link to {file} inside the library, and …" with the file's
// path from the library's folder (the folder that holds its "scans") for a
// file inside the roll's library, else "… a link to {file}, outside the
// library, and …" with the file's whole path.
std::string linked_scan_words(const std::filesystem::path& folder);

// Another name inside the roll's library of the roll's "image.tiff": the
// "image.tiff" of another roll that is the same file (a hard link), as a
// path from the library's folder; none when there is none.
std::optional<std::filesystem::path> scan_name_in_library(const std::filesystem::path& folder);

// Run before a roll's scan file is opened. Fails with linked_scan_words for
// a roll whose "image.tiff" is a link, touching nothing. A scan file with
// another name (a hard link) is only read: when it needs putting right, the
// reopening fails, touching nothing, with sentences of another_name_kind
// that say so and how to open the roll: remove the other name, or open a
// copy of the roll's folder; only the copy when scan_name_in_library finds
// the other name in another roll, which it names. A folder without "image.tiff",
// or whose "image.tiff" this user may not write, is left alone; each repair is logged with the roll's folder. Fails
// with the recovery's sentence when the scan file is damaged or cannot be written (the roll then stays as it was, for a
// later opening). A roll with "ir.raw" but no "heatmap_ir.raw" gets its map
// rebuilt (the scan's infrared pulse goes into "ir.json"); a rebuild that
// fails is logged and leaves the roll without a map, as before. `watch` is
// told of the strips as the scan file is recovered and of the map's rebuild;
// `fault` is the scan file's disk, as the scan writer's.
Result<ReopenedRoll> reopen_roll_after_kill(const std::filesystem::path& folder, uint32_t infrared_pulse_us = 0,
                                            const RecoveryWatch& watch = {}, const ScanWriteFault& fault = {});

}  // namespace ostrel::pipeline
