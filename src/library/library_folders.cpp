/*
 * Lists, measures, compares and tidies library folders for the code that moves and transfers
 * libraries. The listings all come from raw_folder_names; list_entry_names drops the bookkeeping
 * names and sorts, and its result also decides whether a folder counts as empty. Sizes come from a
 * recursive walk whose FolderWalk the caller may share between several entries. Errors are mostly
 * turned into an empty list, 0 or false, while raw_folder_names alone hands back the error number.
 */
#include "library/library_folders.h"

#include "base/text.h"
#include "library/last_exports.h"
#include "library/location.h"
#include "library/move_record.h"
#include "library/walk_guard.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

// Names kept beside the library's entries that are never moved, copied or
// counted. The record of a move under way and the record of where the last
// exports went lie in the per-user folder, which may be the library
// itself, and so may the durable writer's temporaries of them.
bool is_location_file(std::string_view name) {
  if (name == marker_file_name || name == pointer_file_name || name == "location.json.tmp") return true;
  for (const std::string_view record : {move_record_file_name, last_exports_file_name})
    if (name == record || name.starts_with(fmt::format(".{}.tmp-", record))) return true;
  return false;
}

// Splits a path for is_within: "/a//b/./" gives "/", "a" and "b". A ".." is kept and not resolved,
// so callers that need real places canonicalize first.
std::vector<std::string_view> named_parts(const fs::path& p) {
  std::vector<std::string_view> parts;
  for (const fs::path& part : p) {
    const std::string_view s = part.native();
    if (!s.empty() && s != ".") parts.push_back(s);
  }
  return parts;
}

}  // namespace

// On failure err holds the error number and the result the names read until then; err is 0 after a
// full listing.
std::vector<std::string> raw_folder_names(const fs::path& folder, int& err) {
  std::vector<std::string> names;
  err = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    err = errno;
    return names;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<std::string> list_entry_names(const fs::path& folder) {
  int err = 0;
  std::vector<std::string> names = raw_folder_names(folder, err);
  std::erase_if(names, [](const std::string& n) { return is_location_file(n); });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& raw : list_entry_names(folder)) names.push_back(utf8_lossy(raw));
  // Sorted again because replacing invalid bytes can change a name's place in the order.
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t walked_size_bytes(const fs::path& path, FolderWalk& walk) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  // A folder that the walk refuses counts as 0, and leave is called only for one that was entered.
  if (!walk.enter(path, st)) return 0;
  int err = 0;
  uint64_t sum = 0;
  for (const std::string& name : raw_folder_names(path, err)) sum += walked_size_bytes(path / name, walk);
  walk.leave();
  return sum;
}

uint64_t folder_size_bytes(const fs::path& path) {
  FolderWalk walk(path, false);
  return walked_size_bytes(path, walk);
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_library_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / marker_file_name, ec) || fs::is_directory(folder / "scans", ec) ||
         fs::is_regular_file(folder / "film_db.json", ec);
}

void remove_empty_library_folder(const fs::path& folder) {
  struct stat st {};
  // lstat makes even a dangling link of that name count as present.
  if (::lstat((folder / pointer_file_name).c_str(), &st) == 0) return;
  if (!list_entry_names(folder).empty()) return;
  ::unlink((folder / marker_file_name).c_str());
  ::rmdir(folder.c_str());
}

// Strips names from the end until the rest resolves, then puts them back. If only /data exists,
// /data/new/lib sets aside "lib" and "new" and returns the resolved /data followed by new/lib.
fs::path canonicalize_partial(const fs::path& path) {
  std::vector<fs::path> rest;  // the names that did not resolve, last first
  fs::path head = path;
  for (;;) {
    std::error_code ec;
    fs::path resolved = fs::canonical(head, ec);
    if (!ec) {
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
      return resolved;
    }
    const fs::path name = head.filename();
    if (!head.has_parent_path() || name.empty() || name == "." || name == "..") return path;
    rest.push_back(name);
    head = head.parent_path();
  }
}

// Whole names are compared, so /data/lib2 is not within /data/lib. Equal paths are within each
// other, which refuse_nested uses to recognise the same folder.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const auto in = named_parts(inner);
  const auto out = named_parts(outer);
  return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

// A name that fails does not stop the others, as suits move_by_renaming when it puts entries back
// after an error.
void move_library_entries(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
  for (const std::string& name : names) std::rename((from / name).c_str(), (to / name).c_str());
}

}  // namespace ostrel::library
