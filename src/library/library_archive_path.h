// Library-relative paths that come from outside (archive entry names, paths
// found in another library) and the folders they are joined onto. No such
// path may climb out of the folder: every join goes through
// join_archive_path, which takes only plain names.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::library {

// `folder` followed by each "/"-separated component of `relative`. Every
// component must be a plain name: not empty (so no leading, trailing or
// doubled "/"), not "." and not "..". Error: "unsafe path in archive: {}"
// with the whole relative path.
Result<std::filesystem::path> join_archive_path(const std::filesystem::path& folder, std::string_view relative);

// The name under which an archive entry is listed, or none when it has no
// safe form. A name holding a NUL byte has none. Otherwise a leading "/" and
// empty and "." components are dropped, a ".." removes the component before
// it (and with nothing before it the name has no safe form), components that
// are not valid UTF-8 are dropped, and the rest are joined with "/".
std::optional<std::string> safe_archive_entry_name(std::string_view raw);

}  // namespace ostrel::library
