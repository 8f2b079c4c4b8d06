// The library's roll list on the fixture library.
#include "library/roll_list.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::use_fixture_copy;

// Lists the rolls of a fixture library copied for each listing test and checks the names, order
// and sizes that come back. The listing takes no path, so use_fixture_copy has to run first; the
// path it returns serves to find the same folders on disk. Display names are also checked directly
// from folder names, without a library.
TEST(RollList, ListsOnlyTheRealRollsNewestFirst) {
  const fs::path home = use_fixture_copy("RollList.Real");
  const auto rolls = library::list_library_rolls();
  ASSERT_EQ(rolls.size(), 2u);
  EXPECT_EQ(rolls[0].name, ostrel::testing::roll_a_folder_name);
  EXPECT_EQ(rolls[0].display_name, "2024-03-17  14:25");
  EXPECT_EQ(rolls[1].name, ostrel::testing::roll_b_folder_name);
  EXPECT_EQ(rolls[1].display_name, "2024-01-01  09:00");
  ASSERT_TRUE(rolls[0].session.has_value());
  EXPECT_EQ(rolls[0].session->scan.name, "Holiday");
  EXPECT_FALSE(rolls[1].session.has_value()) << "roll B has no record";
  // The size is that of the folder's own files.
  uint64_t a_bytes = 0;
  // Goes into subfolders too, and counts regular files only, so directory entries add nothing to
  // the sum.
  for (const auto& e : fs::recursive_directory_iterator(fixture_scans(home) / ostrel::testing::roll_a_folder_name))
    if (e.is_regular_file()) a_bytes += e.file_size();
  EXPECT_EQ(rolls[0].size_bytes, a_bytes);
  EXPECT_FALSE(rolls[0].preview_requested);
}

TEST(RollList, DisplayNames) {
  // Characters are cut by position, not parsed: letters pass as well as digits, and the seconds
  // are dropped. The second dash is required, so 15 characters without it come back unchanged.
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"20240317-142530-5f3a9c1e", "2024-03-17  14:25"},
      {"20240317-142530", "20240317-142530"},
      {"20240317-142530-", "2024-03-17  14:25"},
      {"abcdefgh-ijklmn-x", "abcd-ef-gh  ij:kl"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(library::roll_folder_display_name(c.name), c.shown) << c.name;
}

TEST(RollList, FolderNameNotUtf8IsListedWithEmptyNames) {
  const fs::path home = use_fixture_copy("RollList.NotUtf8");
  // The bytes ff and fe cannot occur in UTF-8.
  const fs::path odd = fixture_scans(home) / std::string("20240201-000000-\xff\xfe");
  std::error_code ec;
  fs::create_directories(odd, ec);
  if (ec) GTEST_SKIP() << "this file system refuses the name: " << ec.message();
  fs::copy_file(fixture_scans(home) / ostrel::testing::roll_b_folder_name / "image.tiff", odd / "image.tiff");
  const auto rolls = library::list_library_rolls();
  ASSERT_EQ(rolls.size(), 3u);
  // Found by its empty name, so the test does not depend on where the roll sorts.
  const auto it = std::find_if(rolls.begin(), rolls.end(), [](const auto& r) { return r.name.empty(); });
  ASSERT_NE(it, rolls.end());
  EXPECT_EQ(it->display_name, "");
  // The path keeps the raw bytes, so the folder can still be reached although its name is empty.
  EXPECT_EQ(it->folder, odd);
}

}  // namespace
}  // namespace ostrel::gui
