/*
 * Both functions here cut a path at each "/" and judge its components one by one.
 * join_archive_path refuses the whole path over one bad component, while safe_archive_entry_name
 * rewrites the name. Neither touches the disk.
 */
#include "library/library_archive_path.h"

#include "base/text.h"

#include <fmt/format.h>

#include <vector>

namespace ostrel::library {

namespace {

// Empty parts are kept: "/a//b" gives "", "a", "", "b", and an empty path gives one empty part,
// which join_archive_path refuses. The views point into `path`.
std::vector<std::string_view> split_at_slashes(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

Result<std::filesystem::path> join_archive_path(const std::filesystem::path& folder, std::string_view relative) {
  const auto parts = split_at_slashes(relative);
  for (const auto part : parts)
    if (part.empty() || part == "." || part == "..")
      return fail_fmt("unsafe path in archive: {}", relative);
  std::filesystem::path joined = folder;
  for (const auto part : parts) joined /= std::filesystem::path(std::string(part));
  return joined;
}

std::optional<std::string> safe_archive_entry_name(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const auto part : split_at_slashes(raw)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string name;
  for (const auto part : kept) {
    // Checked only after each ".." is resolved, so a ".." takes away an invalid component and not
    // its parent. "/" gives an empty name, not none.
    if (!is_valid_utf8(part)) continue;
    if (!name.empty()) name += '/';
    name += part;
  }
  return name;
}

}  // namespace ostrel::library
