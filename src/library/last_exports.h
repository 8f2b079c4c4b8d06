// The per-user record of where the last frame export and the last library
// archive went ("last_exports.json", records/last_exports.h), noted before
// either writes anything there.
#pragma once

#include "base/result.h"
#include "records/last_exports.h"

#include <filesystem>
#include <string_view>

namespace ostrel::library {

inline constexpr std::string_view last_exports_file_name = "last_exports.json";

// The record in `user_dir`: read only as a regular file of at most
// settings_file_max_bytes; empty when it is missing or does not read.
LastExports load_last_exports(const std::filesystem::path& user_dir);

// Notes the folder a frame export writes into, or the path of a library
// archive being written, in the per-user folder's record, through the
// durable writer (and only when it changes). A path that cannot be made
// absolute or is not UTF-8 is not noted. A failure is logged at WARN and
// returned, and the export goes on: all it costs is the start's sweep of
// that place, which the window says.
Result<void> remember_frame_export_folder(const std::filesystem::path& folder);
Result<void> remember_library_archive(const std::filesystem::path& destination);

}  // namespace ostrel::library
