// "ostrel __legacy <scan dir> [out dir]": the Legacy conversion of one
// scanned roll without the window. Makes the prescan and the roll
// analysis, prints a report of the engine's decisions and, with an output
// folder, writes them as "decisions.json" and every analysed frame as a
// 16-bit PNG rendered by the engine ("frame_01.png", ...).
#pragma once

#include "app/scan_folder.h"
#include "base/result.h"
#include "records/legacy_decisions.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::legacy {
struct LegacyTables;
}

namespace ostrel::app {

// The arguments after the mode word; the exit status (0 or 1). Failures
// are logged as "[legacy] ..." at ERROR.
int run_legacy_command(const std::vector<std::string>& args);

// Every session frame that has decisions, read at pyramid level 3, rendered
// by the engine and written as "frame_{:02}.png" (its decisions' index) into
// `out`, several frames at once on the thread pool: as many frames are in
// hand as the pool has threads, whatever the roll's length, so the memory
// this takes does not grow with the roll. `wrote` is told each path once its
// file is written, in the session's order, on one thread at a time. The
// first failure in that order ends it: the frames still in hand finish, no
// more are begun, and the files written stay.
Result<void> write_legacy_frames(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                 const legacy::LegacyTables& tables, const std::filesystem::path& out,
                                 const std::function<void(const std::filesystem::path&)>& wrote);
// The same one frame at a time on the caller's thread, each frame's pixels
// gone before the next frame is read: the plain form the pooled one is
// checked against.
Result<void> write_legacy_frames_in_turn(const LoadedScanFolder& folder, const RollDecisions& decisions,
                                         const legacy::LegacyTables& tables, const std::filesystem::path& out,
                                         const std::function<void(const std::filesystem::path&)>& wrote);

// The report lines after the timing line: the roll's base, gains, slope
// clamp and HD, then one line per frame and, for a frame with subjects,
// its subject line.
std::string legacy_decisions_report(const RollDecisions& decisions);

}  // namespace ostrel::app
