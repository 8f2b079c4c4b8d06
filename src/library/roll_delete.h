// Deleting a roll folder of the library: only a real folder directly inside
// the library's "scans" is removed, with everything in it, and no link met
// on the way is followed.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace ostrel::library {

// Removes `folder`, which must be a direct child of `scans_folder` and a
// folder by its own type (a link to one is refused). Errors are whole
// clauses for "Could not delete {}: {}": "it is not a roll folder of this
// library", "it is a link, not a folder", "it is not a folder", or the
// system's reason.
Result<void> remove_roll_folder(const std::filesystem::path& scans_folder, const std::filesystem::path& folder);

}  // namespace ostrel::library
