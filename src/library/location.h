// Where the library is. By default it is the per-user folder "~/.ostrel";
// a library elsewhere (an external drive, say) is named by the pointer file
// "location.json" in the per-user folder and recognised by the marker file
// ".ostrel-library" inside it. Every part of the program finds the library
// through library_root.
#pragma once

#include "base/result.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::library {

struct LibraryLocation {
  std::filesystem::path folder;  // absolute; as "location.json" wrote it
  bool elsewhere = false;        // not the per-user folder
  friend bool operator==(const LibraryLocation&, const LibraryLocation&) = default;
};

inline constexpr std::string_view marker_file_name = ".ostrel-library";
inline constexpr std::string_view marker_text =
    "This folder is a Ostrel library. Ostrel looks for this file to recognise it, so leave the file where it is.\n";
inline constexpr std::string_view pointer_file_name = "location.json";
// The largest "location.json" that is read; it holds one path.
inline constexpr std::uint64_t pointer_file_max_bytes = std::uint64_t{1} << 20;

// The error of library_root. `unavailable` is set, with the library folder,
// when the library lies elsewhere and its marker cannot be seen (its drive is
// not connected); callers tell that case by it, not by the text.
struct LibraryRootError {
  Error error;
  std::optional<std::filesystem::path> unavailable;

  [[nodiscard]] bool is_unavailable() const { return unavailable.has_value(); }
  operator Error() const { return error; }  // NOLINT: passes on through OSTREL_TRY
};

// "The Ostrel library at {} is not available. Connect its drive, or choose
// another library folder in the About window (Ctrl+/)."
std::string unavailable_text(const std::filesystem::path& folder);

// Reads "location.json" once per process and keeps the result. Fails only
// while nothing is cached and the home folder is unknown.
Result<LibraryLocation> resolve_library_location();

// The library folder; for a library elsewhere, only while its marker is a
// regular file (tested on every call).
Result<std::filesystem::path, LibraryRootError> library_root();

// Makes `folder` the library: writes the marker (for a folder elsewhere) and
// the pointer, then updates the cache. Moves nothing.
Result<void> set_library_location(const std::filesystem::path& folder);

// Forgets the cached location, so the next resolution reads "location.json".
void reset_library_location_cache();

// The location that "location.json" in `user_dir` names now, read afresh
// and not cached: for the start, before the library is found.
LibraryLocation read_library_location(const std::filesystem::path& user_dir);

// Writes the marker into `folder` unless a regular file stands there already.
Result<void> write_library_marker(const std::filesystem::path& folder);

// Whether two folders are the same by their components: repeated and
// trailing separators and "." make no difference; ".." and links are not
// resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The pointer's text: {"library": folder}, two-space indent, no final newline.
Result<std::string> pointer_json(const std::filesystem::path& folder);
// The `library` of a pointer's text; the JSON reader's error otherwise.
Result<std::string> parse_pointer_json(std::string_view text);

}  // namespace ostrel::library

template <>
struct fmt::formatter<ostrel::library::LibraryRootError> : fmt::formatter<ostrel::Error> {
  template <class Ctx>
  auto format(const ostrel::library::LibraryRootError& e, Ctx& ctx) const {
    return fmt::formatter<ostrel::Error>::format(e.error, ctx);
  }
};
