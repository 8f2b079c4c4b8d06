// Whether a folder lies on a network or remote file system, judged from the
// kernel's mount table ("/proc/self/mountinfo"). A library there stalls
// under a scan's sustained writes, so the folder choice warns about it. The
// table's text is a parameter, so that any table can be tried.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

// One line of the mount table: where it is mounted and its type.
struct MountEntry {
  std::filesystem::path mount_point;  // with the kernel's octal escapes undone
  std::string type;
};

// The network and remote file-system types, matched exactly.
bool is_network_fs_type(std::string_view type);

// Undoes the kernel's escapes "\040" (space), "\011" (tab), "\012" (line
// feed) and "\134" (backslash), in that order.
std::string unescape_mount_field(std::string_view field);

// The usable lines of a mountinfo text, in table order; lines without " - "
// or with fewer than five fields before it are skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The mount that holds the canonical `path`: the longest mount point (in
// bytes) at or above it; on equal length the later line.
std::optional<MountEntry> mount_holding(std::string_view table, const std::filesystem::path& canonical_path);

// The deepest part of `path` that exists (links followed), canonical; none
// when nothing up to the root exists or it cannot be made canonical.
std::optional<std::filesystem::path> deepest_existing_canonical(const std::filesystem::path& path);

// Whether `target` (which need not exist yet) lies on a network drive by
// the given table; false whenever it cannot be told.
bool on_network_drive_by(std::string_view table, const std::filesystem::path& target);

// The same by this process's own mount table.
bool on_network_drive(const std::filesystem::path& target);

}  // namespace ostrel::library
