// What killed runs leave inside the library, removed at the start: an
// archive import's staging folders ("scans/.import-{roll}") and its working
// files ("{file}.part" of a file it brings in: the settings and logs at the
// top, a scanner's files, anything under "logs"), an archive export's
// working file ("{name}.zip.part"), and a frame export's temporaries
// (".{name}.tiff.tmp-{pid}-{n}", likewise ".jpg" and ".png", of a process
// that no longer runs), the durable writer's temporaries of the settings
// files at the library's top (".{file}.tmp-{pid}-{n}" of such a process),
// and a killed trim's copy ("scans/{roll}/image.tiff.trim"). Only regular files and folders of exactly these
// names are removed, never a link or anything reached through one, and only
// when nothing in them was changed since the start: a run that is still
// writing keeps its files. A roll an import set aside while it swapped in
// a new copy ("scans/.replaced-{roll}") goes back to its place when that is
// empty, since it is then the roll's only copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::library {

struct LeftoverSweep {
  std::vector<std::string> removed;   // paths inside the library, as text (whole paths outside it)
  uint64_t bytes = 0;                 // of the regular files removed
  std::vector<std::string> failed;    // "{path}: {system text}"
  std::vector<std::string> put_back;  // rolls back at their place, "scans/{roll}"
};

// Walks the library (links not followed) and removes the leftovers last
// changed before `started`.
LeftoverSweep remove_killed_run_leftovers(const std::filesystem::path& library,
                                          std::chrono::system_clock::time_point started);

// The one log line of a sweep that removed something: "[library] removed
// what interrupted runs left: {paths} ({size}, {n} bytes)".
std::optional<std::string> leftover_sweep_line(const LeftoverSweep& sweep);

// Logs that line, and each failure at WARN (target "ostrel::library").
void log_leftover_sweep(const LeftoverSweep& sweep);

}  // namespace ostrel::library
