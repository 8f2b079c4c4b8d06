#include "library/location.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "library/file_errors.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

struct LocationCache {
  std::shared_mutex mutex;  // guards `value`; held only to copy it out or put it in
  std::optional<LibraryLocation> value;
};

LocationCache& cache() {
  static LocationCache& c = *new LocationCache;
  return c;
}

void store_in_cache(LibraryLocation location) {
  std::unique_lock lock(cache().mutex);
  cache().value = std::move(location);
}

// Notes written before logging exists, straight to standard error. Every
// part is outside text (the home folder, the pointer's content), escaped as
// in a log line so that no byte of it can drive the terminal.
void note(fmt::format_string<std::string, std::string, std::string> format_text, const std::string& pointer,
          const std::string& detail, const fs::path& user_dir) {
  const std::string text = fmt::format(format_text, log::escape_outside_text(pointer), log::escape_outside_text(detail),
                                       log::escape_outside_text(user_dir.string()));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool marker_present(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / marker_file_name, ec);
}

// The location that "location.json" in `user_dir` names, or the per-user
// folder when it names none that can be used.
LibraryLocation location_from_pointer(const fs::path& user_dir) {
  const LibraryLocation fallback{user_dir, false};
  const fs::path pointer = user_dir / pointer_file_name;
  // Anything but a small regular file (a pipe, a device, a link to one) is
  // refused without waiting on it or reading it.
  const auto text = read_regular_file_if_present(pointer, pointer_file_max_bytes);
  if (!text.ok()) {
    note("ostrel: cannot read {} ({}); using {}\n", pointer.string(), text.error().message, user_dir);
    return fallback;
  }
  if (!text->has_value() || !is_valid_utf8(**text)) return fallback;
  auto named = parse_pointer_json(**text);
  if (!named.ok()) {
    note("ostrel: cannot read {} ({}); using {}\n", pointer.string(), named.error().message, user_dir);
    return fallback;
  }
  if (named->empty() || named->front() != '/') {
    note("ostrel: {} names a relative folder ({}); using {}\n", pointer.string(), *named, user_dir);
    return fallback;
  }
  const fs::path folder(*named);
  return {folder, !same_folder(folder, user_dir)};
}

// The root (when absolute) and the named components; empty and "." ones
// make no difference.
std::vector<std::string_view> components(const fs::path& p) {
  const std::string_view text = p.native();
  std::vector<std::string_view> parts;
  if (!text.empty() && text.front() == '/') parts.push_back("/");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string unavailable_text(const fs::path& folder) {
  return fmt::format(
      "The Ostrel library at {} is not available. Connect its drive, or choose another library folder in the "
      "About window ({}+/).",
      folder.string(), "Ctrl");
}

bool same_folder(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

Result<LibraryLocation> resolve_library_location() {
  {
    std::shared_lock lock(cache().mutex);
    if (cache().value) return *cache().value;
  }
  const fs::path user_dir = OSTREL_TRY(ostrel_user_dir());
  LibraryLocation location = location_from_pointer(user_dir);
  store_in_cache(location);
  return location;
}

Result<fs::path, LibraryRootError> library_root() {
  auto location = resolve_library_location();
  if (!location.ok()) return fail(LibraryRootError{std::move(location).error(), std::nullopt});
  if (location->elsewhere && !marker_present(location->folder)) {
    return fail(LibraryRootError{Error(unavailable_text(location->folder)), location->folder});
  }
  return location->folder;
}

Result<void> set_library_location(const fs::path& folder) {
  const fs::path user_dir = OSTREL_TRY(ostrel_user_dir());
  const fs::path pointer = user_dir / pointer_file_name;
  LibraryLocation next{folder, false};
  if (same_folder(folder, user_dir)) {
    OSTREL_TRY(create_folder(user_dir));
    std::error_code ec;
    fs::remove(pointer, ec);
    if (ec) return fail(path_error(fmt::format("cannot remove {}", pointer.string()), ec.value()));
  } else {
    if (folder.empty() || folder.native().front() != '/')
      return fail_fmt("the library folder must be an absolute path: {}", folder.string());
    OSTREL_TRY(create_folder(folder));
    // The marker comes first, so the pointer never names an unmarked folder.
    // Both are written through a fresh temporary renamed into place, so a
    // link standing at either name is replaced, never written through.
    OSTREL_TRY(write_library_marker(folder));
    OSTREL_TRY(create_folder(user_dir));
    const std::string bytes = OSTREL_TRY(pointer_json(folder));
    auto pointed = replace_file_contents(pointer, bytes);
    if (!pointed.ok())
      return fail(std::move(pointed).error().context(fmt::format("cannot write {}", pointer.string())));
    next.elsewhere = true;
  }
  store_in_cache(std::move(next));
  return {};
}

Result<void> write_library_marker(const fs::path& folder) {
  if (marker_present(folder)) return {};
  auto marked = replace_file_contents(folder / marker_file_name, marker_text);
  if (!marked.ok()) return fail(std::move(marked).error().context(fmt::format("cannot write to {}", folder.string())));
  return {};
}

LibraryLocation read_library_location(const fs::path& user_dir) { return location_from_pointer(user_dir); }

void reset_library_location_cache() {
  std::unique_lock lock(cache().mutex);
  cache().value.reset();
}

}  // namespace ostrel::library
