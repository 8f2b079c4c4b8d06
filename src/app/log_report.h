// What one log upload request carries, derived from the log file's text and
// the names in the logs folder: the scrubbed and cut body, the scanner part
// of the address, and the header values. Pure functions of their arguments.
#pragma once

#include "base/log_files.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::app {

// One plain replacement applied to every sent text: the home folder's path
// becomes "~", the library folder's path "<library>".
struct ScrubRule {
  std::string pattern;      // at least 2 bytes
  std::string replacement;  // "~" or "<library>"
  friend bool operator==(const ScrubRule&, const ScrubRule&) = default;
};

// Each rule in order (plain, case-sensitive, non-overlapping), then the user
// name where it stands as a folder name after "/" or "\".
std::string scrub_log_text(std::string_view text, const std::vector<ScrubRule>& rules, std::string_view user_name);

// The largest body sent: texts above it lose their middle.
inline constexpr size_t log_cut_limit = 4'194'304;      // 4 MiB
inline constexpr size_t log_cut_head = 524'288;         // 512 KiB kept at the head at most
inline constexpr size_t log_cut_tail = 3'670'016;       // 3.5 MiB kept at the tail at most

// Where a text above the limit is cut: the head ends at byte `head_end`, the
// tail starts at byte `tail_start`, both on line boundaries.
struct CutPoints {
  size_t head_end = 0;
  size_t tail_start = 0;
};
CutPoints log_cut_points(std::string_view text);

// "{head}# … {left out} bytes left out here …\n{tail}".
std::string join_cut_text(std::string_view head, uint64_t left_out, std::string_view tail);

// The text as it is up to the limit; above it, the head and tail kept around
// a marker line that says how many bytes were left out.
std::string cut_log_text(std::string_view text);

struct VersionAndSystem {
  std::string version;
  std::string system;
  friend bool operator==(const VersionAndSystem&, const VersionAndSystem&) = default;
};
// From the log's header line "# ostrel {version} ({build}, {os} {arch}) ...".
VersionAndSystem log_version_and_system(std::string_view body);

// The 24 upper-case hex digits of the scanner in a firmware log's name.
std::optional<std::string> firmware_log_scanner_id(std::string_view name);

struct FirmwareLogName {
  std::string name;
  std::string stamp;
};

// The middle part of the request's address: the scanner's UUID text, or
// "none-{machine}" when no firmware log names one.
std::string log_scanner_part(std::string_view name, std::string_view stamp, LogFileKind kind,
                             const std::vector<FirmwareLogName>& firmware_logs, std::string_view machine);

struct ScannerDetail {
  std::optional<std::string> serial;
  std::string firmware;
  friend bool operator==(const ScannerDetail&, const ScannerDetail&) = default;
};
// From the scanner line " scanner {uuid} is {serial}, firmware {version}".
std::optional<ScannerDetail> find_scanner_detail(std::string_view text, std::string_view scanner_uuid);

struct LogOutcome {
  std::string outcome;  // "panic", "no-start", "closed" or "unclean"
  std::optional<std::string> detail;
  friend bool operator==(const LogOutcome&, const LogOutcome&) = default;
};
// How the run of an app log ended.
LogOutcome log_outcome(std::string_view body);

// At most 300 characters, each outside printable ASCII replaced by "?",
// blanks trimmed at both ends.
std::string header_value(std::string_view text);

}  // namespace ostrel::app
