/*
 * Checks how a path is judged to lie on a network drive, using mount tables built as text so that
 * the machine's real mounts play no part. The steps are tested in the order they build on each
 * other: undoing escapes in a field, parsing lines, finding the mount that holds a path, and
 * classifying its file system type. The last test runs them together on real folders, where links
 * and missing targets matter.
 */
#include "library/mount_table.h"

#include "library_trees.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Lines as the kernel writes them: id, parent, device, root, mount point,
// options, optional fields, " - ", type, source, super options.
std::string line(std::string_view mount_point, std::string_view type) {
  // The mount point goes in as given, so callers write a space as \040 themselves; a bare space
  // would split the field in two.
  return "36 35 98:0 / " + std::string(mount_point) + " rw,noatime master:1 - " + std::string(type) + " /dev/x rw\n";
}

TEST(MountTable, TheKernelsEscapesAreUndoneInOrder) {
  const struct {
    std::string_view field;
    std::string_view expected;
  } cases[] = {
      {"/mnt/my\\040share", "/mnt/my share"},
      {"/a\\011b\\012c", "/a\tb\nc"},
      {"/back\\134slash", "/back\\slash"},
      // The backslash comes back last, so an escaped backslash before "040"
      // is not read as a space.
      {"/x\\134040", "/x\\040"},
      {"/plain", "/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_mount_field(c.field), c.expected) << c.field;
}

TEST(MountTable, ParsingSkipsLinesItCannotRead) {
  // The second line has no " - " separator and the third has too few fields; both are dropped
  // without losing the lines after them. The cifs line has no optional fields and ends in a
  // carriage return, and still parses.
  const std::string table = line("/", "ext4") + "no separator here\n" + "1 2 3 - short\n" +
                            "36 35 98:0 / /mnt/my\\040share rw - cifs //nas/share rw\r\n" + line("/last", "nfs4");
  const auto entries = parse_mount_table(table);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mount_point, fs::path("/"));
  EXPECT_EQ(entries[0].type, "ext4");
  EXPECT_EQ(entries[1].mount_point, fs::path("/mnt/my share"));
  EXPECT_EQ(entries[1].type, "cifs");
  EXPECT_EQ(entries[2].mount_point, fs::path("/last"));
  EXPECT_EQ(entries[2].type, "nfs4");
}

TEST(MountTable, TheLongestMountPointHoldsThePathAndTheLaterLineWinsATie) {
  // Of two mounts on the same point the later one covers the earlier, so "/srv/lib" is on nfs.
  // "/mnt/my share" must not claim "/mnt/my shared/x": whole path components are compared, not
  // characters.
  const std::string table = line("/", "ext4") + line("/mnt", "ext4") + line("/mnt/my\\040share", "cifs") +
                            line("/mnt/my\\040shared", "nfs") + line("/srv", "ext4") + line("/srv", "nfs");
  const struct {
    fs::path path;
    std::string_view type;
  } cases[] = {
      {"/mnt/my share", "cifs"},   {"/mnt/my share/lib/Ostrel", "cifs"},
      {"/mnt/my shared/x", "nfs"}, {"/mnt/my sha", "ext4"},  // a name that only begins like the mount point
      {"/home/me", "ext4"},        {"/srv/lib", "nfs"},
  };
  for (const auto& c : cases) {
    const auto held = mount_holding(table, c.path);
    ASSERT_TRUE(held) << c.path;
    EXPECT_EQ(held->type, c.type) << c.path;
  }
  // With no line for "/", nothing holds "/home" and the result is empty.
  EXPECT_FALSE(mount_holding(line("/mnt", "ext4"), "/home"));
}

TEST(MountTable, NetworkTypesMatchExactly) {
  for (std::string_view t :
       {"9p", "nfs", "afs", "nfs4", "cifs", "smb3", "ceph", "smbfs", "ncpfs", "davfs", "lustre", "glusterfs",
        "fuse.s3fs", "fuse.sshfs", "fuse.rclone", "fuse.davfs2", "fuse.cephfs", "fuse.glusterfs", "fuse.gvfsd-fuse"})
    EXPECT_TRUE(is_network_fs_type(t)) << t;
  // Near misses: other letter case, a trailing space, a bare "fuse", a name cut short and one with
  // more added. None may match by prefix or after trimming.
  for (std::string_view t : {"ext4", "btrfs", "tmpfs", "NFS", "cifs ", "fuse", "fuse.gvfsd", "", "nfs3x"})
    EXPECT_FALSE(is_network_fs_type(t)) << t;
}

using NetworkDrive = testing::ScratchFolderTest;

// A target that does not exist yet is judged by its deepest existing
// folder, made canonical (through a link here).
TEST_F(NetworkDrive, ATargetNotYetMadeIsJudgedByItsDeepestExistingFolder) {
  fs::create_directories(root_ / "my share");
  fs::create_directory_symlink(root_ / "my share", root_ / "link");
  // Targets are made canonical before the lookup, so the table must name the canonical folder too;
  // the scratch folder's own path may run through a link.
  std::string escaped = fs::canonical(root_).string();
  const std::string table = line("/", "ext4") + line(escaped + "/my\\040share", "cifs");
  EXPECT_TRUE(on_network_drive_by(table, root_ / "my share" / "new" / "Ostrel"));
  EXPECT_TRUE(on_network_drive_by(table, root_ / "link" / "new"));
  // Here the deepest existing folder is the scratch folder itself, which the "/" line puts on
  // ext4. An empty table holds no path at all, so the answer is again no.
  EXPECT_FALSE(on_network_drive_by(table, root_ / "elsewhere" / "new"));
  EXPECT_FALSE(on_network_drive_by("", root_ / "my share"));
  EXPECT_EQ(deepest_existing_canonical(root_ / "link" / "a" / "b"), fs::canonical(root_ / "my share"));
}

}  // namespace
}  // namespace ostrel::library
