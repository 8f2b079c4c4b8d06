// Finding the OpenVINO run time at start: the folders searched, the library
// taken from a folder, the search path handed to children, and the report
// of the devices.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::worker {

// The release the worker is built and tested against.
inline constexpr const char* bundled_openvino_version = "2026.2.0";
inline constexpr const char* system_openvino_dir = "/usr/lib/ostrel/openvino";

struct OpenVinoCandidate {
  std::string label;
  std::filesystem::path folder;
};

// The folders in search order: OSTREL_OPENVINO_DIR when set and not empty,
// then beside the executable (when its folder is known) the package folder
// and the development build's output folder, then the system package
// folder unless it is already in the list. Writes the "cannot resolve" line
// when the executable's folder is unknown.
std::vector<OpenVinoCandidate> openvino_candidates(const std::optional<std::string>& env_dir,
                                                   const std::optional<std::filesystem::path>& executable);

// Why the worker cannot run when no folder held the library: where it was
// looked for, in search order (each folder once, without "..") and that it
// must be installed.
std::string openvino_missing_text(const std::vector<OpenVinoCandidate>& candidates);

// Paths compared component by component: a trailing "/" does not count.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The library a folder offers: among the regular files (links followed)
// whose name begins with "libopenvino_c.so", the one named exactly so, else
// the first by path. None also when the folder cannot be listed.
std::optional<std::filesystem::path> openvino_library_in(const std::filesystem::path& folder);

// The LD_LIBRARY_PATH for this process's children: the folder alone, or the
// folder, ":" and the old value when that is set, valid text and not empty.
std::string library_path_with(const std::filesystem::path& folder, const std::optional<std::string>& old_value);

// Searches the candidates, loads the library, checks its version and writes
// the device report. Fails with the worker's unsupported kind.
Result<void> locate_openvino_runtime();

}  // namespace ostrel::worker
