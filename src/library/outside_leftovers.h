// What killed runs leave outside the library, removed at the start:
//   - in the per-user folder, the program's own, the durable writer's
//     temporaries (".{file}.tmp-{pid}-{n}"): of "location.json", the move
//     record, the log-sharing state and "last_exports.json";
//   - in the folder the last frame export wrote into ("last_exports.json"
//     names it), that export's temporaries: ".{name}.tiff.tmp-{pid}-{n}",
//     likewise ".jpg" and ".png", and ".metadata.json.tmp-{pid}-{n}";
//   - beside the last library archive, its working file "{archive}.part",
//     when it is empty or begins as a ZIP archive does.
// Temporaries count only of processes that no longer run. Only regular
// files of exactly these names, last changed before the start, are
// removed, in those folders alone: never a link (nor what it points at), a
// folder, or anything below one. A leftover of an earlier export elsewhere
// goes at the next write into its folder, as the durable writer clears its
// own temporaries there.
#pragma once

#include "library/leftover_sweep.h"

#include <chrono>
#include <filesystem>

namespace ostrel::library {

// The removed files are given by their full paths. Log it with
// log_leftover_sweep.
LeftoverSweep remove_leftovers_outside_library(const std::filesystem::path& user_dir,
                                               std::chrono::system_clock::time_point started);

}  // namespace ostrel::library
