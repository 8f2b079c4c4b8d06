// The guard of a walk down a library tree that follows links: a link to a
// folder outside the walk's boundary is not followed, and a folder that is
// already open in the walk (a loop of links or mounts) is not entered again.
// Folders are known by device and inode. Each refusal is logged at WARN when
// the walk asks for it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::library {

class FolderWalk {
 public:
  FolderWalk(const std::filesystem::path& boundary, bool warn);

  // Whether to go into the folder at `path`, whose status (links followed)
  // is `st`; on yes it is open until the matching leave().
  bool enter(const std::filesystem::path& path, const struct stat& st);
  void leave() { open_.pop_back(); }

 private:
  std::optional<std::filesystem::path> boundary_;  // canonical; none when it does not resolve
  std::vector<std::pair<dev_t, ino_t>> open_;      // the folders from the top down to here
  bool warn_;
};

// folder_size_bytes within a walk that is already under way.
uint64_t walked_size_bytes(const std::filesystem::path& path, FolderWalk& walk);

// Every name directly inside `folder`, as the file system holds them, in the
// order it lists them; none when it cannot be listed (errno in `err`).
std::vector<std::string> raw_folder_names(const std::filesystem::path& folder, int& err);

}  // namespace ostrel::library
