/*
 * Answers whether a folder sits on a network file system by going from path to mount to type. The
 * target is first reduced to its deepest existing ancestor in canonical form, since mount points
 * can only be compared with a resolved path. The table text is then parsed into entries, the mount
 * holding that ancestor is picked, and its type is looked up in a fixed list. No state is kept
 * between calls, and a failure at any step ends as "not a network drive".
 */
#include "library/mount_table.h"

#include "base/file_io.h"
#include "library/library_folders.h"

#include <array>
#include <system_error>

namespace ostrel::library {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never itself searched again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The fields of `s` split on single spaces (empty fields kept, as the
// kernel never writes two spaces in a row).
std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(' ', start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

bool is_network_fs_type(std::string_view type) {
  // The size must equal the number of names: a surplus slot would hold an empty name and match an
  // entry whose type is empty.
  static constexpr std::array<std::string_view, 19> types = {
      "9p",
      "nfs",
      "afs",
      "nfs4",
      "cifs",
      "smb3",
      "ceph",
      "smbfs",
      "ncpfs",
      "davfs",
      "lustre",
      "glusterfs",
      "fuse.s3fs",
      "fuse.sshfs",
      "fuse.rclone",
      "fuse.davfs2",
      "fuse.cephfs",
      "fuse.glusterfs",
      "fuse.gvfsd-fuse",
  };
  for (std::string_view t : types) {
    if (t == type) return true;
  }
  return false;
}

std::string unescape_mount_field(std::string_view field) {
  std::string s(field);
  replace_all(s, "\\040", " ");
  replace_all(s, "\\011", "\t");
  replace_all(s, "\\012", "\n");
  // The backslash comes last. A folder literally named "a\040b" is listed as "a\134040b"; undoing
  // "\134" first would produce a false "\040" and turn it into a space.
  replace_all(s, "\\134", "\\");
  return s;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Advanced before the checks below, so that a skipped line cannot stall the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The number of fields before the separator varies, so the type is found from " - ". In "36 35
    // 0:40 / /mnt/nas rw shared:1 - nfs4 host:/x rw" the fifth field gives "/mnt/nas" and the type
    // is "nfs4".
    const size_t sep = line.find(" - ");
    if (sep == std::string_view::npos) continue;
    const auto before = split_spaces(line.substr(0, sep));
    if (before.size() < 5) continue;
    const std::string_view after = line.substr(sep + 3);
    const std::string_view type = after.substr(0, after.find(' '));
    out.push_back({std::filesystem::path(unescape_mount_field(before[4])), std::string(type)});
  }
  return out;
}

std::optional<MountEntry> mount_holding(std::string_view table, const std::filesystem::path& canonical_path) {
  std::optional<MountEntry> best;
  for (MountEntry& entry : parse_mount_table(table)) {
    if (!is_within(canonical_path, entry.mount_point)) continue;
    // For "/mnt/nas/films", "/mnt/nas" beats "/". The ">=" lets a later mount on the same point
    // win, as it covers the earlier one.
    if (!best || entry.mount_point.native().size() >= best->mount_point.native().size()) best = std::move(entry);
  }
  return best;
}

std::optional<std::filesystem::path> deepest_existing_canonical(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  while (true) {
    std::error_code ec;
    // Links are followed, so a dangling link counts as missing and the walk goes on to its parent.
    if (std::filesystem::exists(std::filesystem::status(at, ec))) break;
    if (!at.has_relative_path()) return std::nullopt;  // the root itself is missing
    at = at.parent_path();
  }
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(at, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool on_network_drive_by(std::string_view table, const std::filesystem::path& target) {
  const auto ancestor = deepest_existing_canonical(target);
  if (!ancestor) return false;
  const auto mount = mount_holding(table, *ancestor);
  return mount && is_network_fs_type(mount->type);
}

bool on_network_drive(const std::filesystem::path& target) {
  const auto table = read_whole_file("/proc/self/mountinfo");
  if (!table) return false;
  return on_network_drive_by(*table, target);
}

}  // namespace ostrel::library
