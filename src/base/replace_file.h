// Files that must never be left half-written, and damaged files that must
// never be silently replaced.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string_view>

namespace ostrel {

// Writes `bytes` to a new file beside `path`, flushes it to the disk and
// renames it over `path`, so a crash or a full disk leaves either the old
// content or the new, never a mix. The temporary file is removed on failure.
// The error reads "could not write {path}: {system text}".
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// Moves a file that exists but cannot be read out of the way, to
// "{name}.unreadable-{YYYYmmdd-HHMMSS}" beside it (with "-2", "-3", ... when
// that name is taken), so that a later save cannot destroy the only copy of
// the user's work. Returns the new path.
Result<std::filesystem::path> keep_aside_unreadable(const std::filesystem::path& path);

}  // namespace ostrel
