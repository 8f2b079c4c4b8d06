// A depth-first walk of a folder that follows symbolic links but never
// enters a folder it is already inside, so a link that points back up the
// tree cannot make it run forever. Entries whose names
// are not valid UTF-8, or whose status cannot be read, are passed over; a
// folder that cannot be listed adds nothing. Entries come in the order the
// system lists them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::library {

struct FolderEntry {
  std::string_view name;  // valid UTF-8
  bool is_folder = false;
  bool is_file = false;  // a regular file; everything else is neither
  uint64_t size = 0;     // of a regular file
};

// A folder by device and inode, whatever the path that reached it.
using FolderId = std::pair<dev_t, ino_t>;
// The folders a walk is inside of: the one being listed and its parents.
using FolderSet = std::set<FolderId>;

// Calls `visit` for each entry directly inside `folder` (links followed)
// and adds the folder to `inside`, whose caller takes it out again once it
// is done with the folder's contents. Returns none, listing nothing, when
// the folder cannot be opened or is already in `inside`.
std::optional<FolderId> list_folder(const std::filesystem::path& folder, FolderSet& inside,
                                    const std::function<void(const FolderEntry&)>& visit);

// Every regular file at any depth below `folder`, as (prefix followed by the
// path below the folder with "/" between components, size in bytes).
void walk_files(const std::filesystem::path& folder, const std::string& prefix, FolderSet& inside,
                const std::function<void(const std::string& path, uint64_t size)>& file);

}  // namespace ostrel::library
