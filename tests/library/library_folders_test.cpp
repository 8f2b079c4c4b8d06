/*
 * Checks the helpers that look at library folders and tidy them: listing names, resolving paths
 * that exist only in part, adding up sizes, recognising a library, removing an empty one and
 * moving entries back. Apart from the plain path comparison, the tests build small trees under the
 * scratch folder root_ and compare exact results. Much of the input is awkward on purpose, such as
 * missing folders, looping links and names that are not UTF-8.
 */
#include "library/library_folders.h"

#include "library_trees.h"

#include <gtest/gtest.h>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

using FolderHelpers = testing::ScratchFolderTest;

TEST_F(FolderHelpers, NamesAreSortedByBytesWithoutTheLocationFiles) {
  for (const char* name : {"b", "A", "a", "location.json", "location.json.tmp", ".ostrel-library"})
    put_file(root_ / name, "x");
  fs::create_directory(root_ / "scans");
  // The byte 0xff never occurs in valid UTF-8. The first list below replaces it with U+FFFD and
  // gives readable text, while the second keeps the raw byte, so only its names can be joined to
  // the folder again to reach the file.
  put_file(root_ / "bad\xff", "x");
  EXPECT_EQ(list_folder_names(root_), (std::vector<std::string>{"A", "a", "b", "bad\xEF\xBF\xBD", "scans"}));
  EXPECT_EQ(list_entry_names(root_), (std::vector<std::string>{"A", "a", "b", "bad\xff", "scans"}));
  EXPECT_TRUE(list_folder_names(root_ / "missing").empty());
}

TEST_F(FolderHelpers, CanonicalizePartialKeepsTheNamesThatDoNotExist) {
  fs::create_directories(root_ / "existing" / "dir");
  fs::create_directory_symlink(root_ / "existing", root_ / "via");
  const fs::path real = fs::canonical(root_ / "existing" / "dir");
  // The part that exists is resolved, links included, and the rest is appended: via/dir/new
  // becomes existing/dir/new. Where ".." follows a missing name the path comes back as given, and
  // a relative name that does not exist stays relative.
  const struct {
    fs::path given;
    fs::path expected;
  } cases[] = {
      {root_ / "existing/dir/new/sub", real / "new" / "sub"},
      {root_ / "via/dir/new", real / "new"},
      {root_ / "existing/./dir", real},
      {root_ / "missing/..", root_ / "missing/.."},
      {root_ / "missing/../new", root_ / "missing/../new"},
      {"not-here-at-all", "not-here-at-all"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalize_partial(c.given), c.expected) << c.given;
}

TEST_F(FolderHelpers, SizeAddsUpFilesFollowingLinksButNotLoops) {
  put_file(root_ / "lib/a.raw", std::string(1000, 'a'));
  put_file(root_ / "lib/scans/b.raw", std::string(24, 'b'));
  put_file(root_ / "outside/c.raw", std::string(7, 'c'));
  fs::create_symlink(root_ / "lib/a.raw", root_ / "lib/scans/a-again.raw");
  // Seen from lib/scans this link leads to lib itself, so following it would never end.
  fs::create_directory_symlink("..", root_ / "lib/scans/loop");
  fs::create_directory_symlink(root_ / "outside", root_ / "lib/scans/outside");
  // The second 1000 is a.raw again, counted through its file link. The 7 bytes of outside/c.raw
  // are missing from the sum because links to folders are not entered.
  EXPECT_EQ(folder_size_bytes(root_ / "lib"), 1000u + 24u + 1000u);
  EXPECT_EQ(folder_size_bytes(root_ / "lib/a.raw"), 1000u);
  EXPECT_EQ(folder_size_bytes(root_ / "missing"), 0u);
}

TEST_F(FolderHelpers, ALibraryIsKnownByItsMarkerScansOrFilmDatabase) {
  // A folder that merely bears the marker's name does not count; the marker must be a file.
  const struct {
    const char* made;  // "" nothing, "marker", "scans", "film_db", "marker-folder"
    bool library;
  } cases[] = {{"", false}, {"marker", true}, {"scans", true}, {"film_db", true}, {"marker-folder", false}};
  for (const auto& c : cases) {
    const fs::path f = root_ / (std::string("case-") + c.made);
    fs::create_directories(f);
    const std::string made = c.made;
    if (made == "marker") put_file(f / ".ostrel-library", "x");
    if (made == "scans") fs::create_directory(f / "scans");
    if (made == "film_db") put_file(f / "film_db.json", "{}");
    if (made == "marker-folder") fs::create_directory(f / ".ostrel-library");
    EXPECT_EQ(is_library_folder(f), c.library) << made;
  }
}

TEST_F(FolderHelpers, OnlyAnEmptyLibraryElsewhereIsRemoved) {
  // An empty folder goes with or without its marker. Here location.json counts as content and
  // keeps the folder, although the listings above leave it out.
  const struct {
    std::vector<const char*> files;
    bool removed;
  } cases[] = {
      {{".ostrel-library"}, true},
      {{}, true},
      {{".ostrel-library", "location.json"}, false},
      {{".ostrel-library", "film_db.json"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path f = root_ / std::to_string(n++);
    fs::create_directories(f);
    for (const char* name : c.files) put_file(f / name, "x");
    remove_empty_library_folder(f);
    EXPECT_EQ(!fs::exists(f), c.removed) << f;
  }
}

TEST_F(FolderHelpers, WithinComparesNames) {
  EXPECT_TRUE(is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(is_within("/a//b/./", "/a/b"));
  // The comparison goes name by name: /a/bc begins with the text of /a/b but its second name
  // differs.
  EXPECT_FALSE(is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(is_within("/a", "/a/b"));
}

TEST_F(FolderHelpers, PuttingEntriesBackIgnoresMissingOnes) {
  put_file(root_ / "new/a", "1");
  put_file(root_ / "new/c", "3");
  fs::create_directory(root_ / "old");
  // The missing b stands in the middle, so c arrives only if the move carries on past it.
  move_library_entries(root_ / "new", root_ / "old", {"a", "b", "c"});
  EXPECT_EQ(list_folder_names(root_ / "old"), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(list_folder_names(root_ / "new").empty());
}

}  // namespace
}  // namespace ostrel::library
