/*
 * Turns a failed read or a fault found in the text into one reason, and moves the file only when
 * there is one.
 */
#include "base/keep_aside.h"

#include "base/file_io.h"
#include "base/replace_file.h"

namespace ostrel {

std::optional<UnreadableFile> keep_aside_if_unreadable(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                       const TextProblem& problem) {
  auto text = read_regular_file_if_present(path, max_bytes);
  std::optional<std::string> reason;
  // An absent file is ok but holds no value, so neither branch sets a reason.
  if (!text.ok()) reason = text.error().chain();
  else if (text->has_value()) reason = problem(**text);
  if (!reason) return std::nullopt;
  return UnreadableFile{std::move(*reason), keep_aside_unreadable(path)};
}

}  // namespace ostrel
