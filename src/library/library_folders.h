// Small questions about folders that the library move, the archive export
// and import and the folder chooser share. None of them fails: what cannot
// be read counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::library {

// The entries of a library folder: every name directly inside it except
// ".ostrel-library", "location.json", "location.json.tmp" and the record of
// a library move ("library_move.json" and its writer's temporaries), as text
// (invalid UTF-8 replaced), sorted by their bytes. Unreadable entries are
// skipped; a folder that cannot be listed gives none.
std::vector<std::string> list_folder_names(const std::filesystem::path& folder);

// The same entries with their names as the file system holds them, for code
// that must reach them again (a name that is not UTF-8 is still moved).
std::vector<std::string> list_entry_names(const std::filesystem::path& folder);

// The bytes of a file, or of every file under a folder (links followed,
// except out of the folder or round a loop; folders add nothing). 0 for what
// cannot be read.
uint64_t folder_size_bytes(const std::filesystem::path& path);

// Whether anything is at `path`, links followed (a dangling link is
// nothing).
bool exists_following_links(const std::filesystem::path& path);

// A folder with a marker file, a "scans" folder or a "film_db.json" file.
bool is_library_folder(const std::filesystem::path& folder);

// Removes a library folder that holds no entries (and its marker), unless a
// "location.json" makes it the per-user folder. Failures are ignored.
void remove_empty_library_folder(const std::filesystem::path& folder);

// The canonical form of the longest leading part of `path` that exists,
// followed by the rest of its names; `path` itself when no part resolves.
std::filesystem::path canonicalize_partial(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, comparing names only
// (repeated separators and "." make no difference).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Renames from/name to to/name for each name in order; failures are ignored.
void move_library_entries(const std::filesystem::path& from, const std::filesystem::path& to,
                          const std::vector<std::string>& names);

}  // namespace ostrel::library
