// The rule for a stored file that is there but does not read: it is moved
// aside to "{name}.unreadable-{stamp}" before anything may be written in its
// place, so that the user's only copy is never replaced by what the program
// holds in memory. Every kind of record file that a save replaces whole
// follows it; each caller words its own log line.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// What the text of a file is wrong with, or none when it is in order.
using TextProblem = std::function<std::optional<std::string>(std::string_view text)>;

// A file found not to read, and what became of it.
struct UnreadableFile {
  std::string reason;                   // why it does not read (a sentence or the reader's error)
  Result<std::filesystem::path> moved;  // where it now is, or why it could not be moved
};

// Reads the file at `path` through read_regular_file (so never a pipe or a
// device, and never more than `max_bytes`) and hands its text to `problem`.
// When the file is there but cannot be read, is refused, or `problem` finds
// fault with it, the file is moved aside (keep_aside_unreadable) and the
// outcome returned. None when there is no file or it reads; then `problem`
// has seen the text, so a caller can keep what it parsed there.
std::optional<UnreadableFile> keep_aside_if_unreadable(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       const TextProblem& problem);

}  // namespace ostrel
