// The release manifest "latest.json" and what the window makes of it: the
// newer release, if any, with the notes of the releases since the running
// one. Everything in the manifest is outside input: it is read strictly,
// and its texts are cleaned and cut before anything shows them.
#pragma once

#include "base/result.h"
#include "base/version.h"
#include "gui/services/shell_hooks.h"
#include "records/json_value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::gui {

using Version = VersionTriple;

// Lexicographic: major, then minor, then patch.
bool is_newer(const Version& a, const Version& b);

// " v2.2.0 ", "+2.02.0" and leading zeros read; "V2.2.0", "2.2", "2.2.0."
// and "2.2.0-beta" do not.
std::optional<Version> parse_version(std::string_view text);

// Without control characters (U+0000-U+001F, U+007F-U+009F, removed, not
// replaced), trimmed of Unicode white space, and cut to `limit` characters
// with "…" as the last one when longer.
std::string clean_display_text(std::string_view text, size_t limit);

inline constexpr size_t highlight_limit = 140;
inline constexpr size_t released_limit = 32;
inline constexpr size_t highlights_per_release = 4;
inline constexpr size_t releases_kept = 12;
// A manifest body this long or longer is refused.
inline constexpr size_t manifest_size_limit = 65536;

struct Manifest {
  std::string version;
  std::optional<std::string> released;
  std::vector<std::string> highlights;
  std::optional<records::Value> history;
};

// One whole body as a manifest: a key twice, a wrong type, a missing
// "version" or text after the value make it invalid.
Result<Manifest> parse_manifest(std::string_view body);

struct ReleaseNotes {
  Version version;
  std::vector<std::string> highlights;  // 1 to 4, cleaned
  friend bool operator==(const ReleaseNotes&, const ReleaseNotes&) = default;
};

struct UpdateInfo {
  Version latest;
  Version current;
  std::optional<std::string> released;
  std::vector<ReleaseNotes> releases;  // newest first, at most 12
  uint64_t earlier = 0;                // releases with notes beyond the 12
};

// None when the manifest names no newer release (or an unreadable version).
std::optional<UpdateInfo> update_info_from(const Manifest& manifest, const Version& current);

// Why an address is not asked: the manifest comes only over https, or over
// plain http from this computer (a test server), never from an ftp or file
// address. The fetch refuses plain http elsewhere with the same words.
inline constexpr std::string_view https_only_words =
    "only https addresses are asked (plain http only on this computer)";

// The addresses in order until one gives a valid manifest; a failure joins
// every address's "{url}: {error}" with "; ".
Result<std::optional<UpdateInfo>> fetch_update_info(const std::vector<std::string>& urls, const Version& current,
                                                    const ManifestFetch& fetch);

}  // namespace ostrel::gui
