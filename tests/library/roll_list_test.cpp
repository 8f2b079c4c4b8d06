// The library's roll list: which folders of "scans" are rolls, their order,
// their display names and sizes.
#include "library/roll_list.h"

#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since a stream does not, and writes the text's exact bytes,
// which the size checks below count on.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The reshaping starts at 16 characters: a trailing dash is enough to turn "20240317-142530" into
// a date and time, with the seconds dropped. Shorter names are shown as they are.
TEST(RollList, DisplayNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"20240317-142530-5f3a9c1e", "2024-03-17  14:25"},
      {"20240317-142530", "20240317-142530"},  // 15 characters
      {"20240317-142530-", "2024-03-17  14:25"},
      {"abcdefgh-ijklmn-x", "abcd-ef-gh  ij:kl"},  // digits are not checked
      {"Holiday roll", "Holiday roll"},
      {"", ""},
      {"2024031é-142530-x", "2024-03-1é  14:25"},  // counted in characters, not bytes
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(roll_folder_display_name(name), shown) << name;
}

TEST(RollList, OnlyRollFoldersAreListedNewestFirst) {
  ostrel::testing::TempHome home("roll_list_home");
  // The location found is kept between calls, so it is dropped once the temporary home is in
  // place; otherwise one from an earlier test could still be used.
  reset_library_location_cache();
  const fs::path scans = home.path() / ".ostrel" / "scans";
  write(scans / "20260101-090000-aaaa" / "image.tiff", std::string(1000, 'x'));
  write(scans / "20260317-101500-bbbb" / "image.tiff", std::string(2000, 'x'));
  write(scans / "20260317-101500-bbbb" / "heat" / "map.bin", std::string(500, 'x'));
  write(scans / "20260317-101500-bbbb" / "session.json", "{}");
  write(scans / "20260317-10150" / "image.tiff", "");  // a prefix sorts after the longer name
  // This entry and the others left out below, apart from the loose file, carry dates later than
  // the March roll, so one listed by mistake would also upset the order expected.
  write(scans / ".20261201-000000-hidden" / "image.tiff", "x");
  write(scans / "20261202-000000-no-image" / "notes.txt", "x");
  write(scans / "loose-file", "x");
  fs::create_directories(scans / "20261203-000000-folder-image" / "image.tiff");  // a folder counts as present
  fs::create_directory_symlink(scans / "20260101-090000-aaaa", scans / "20261204-000000-link");
  // The target does not exist: measuring the roll must neither fail on the link nor add to the
  // 1000 bytes of its image.
  fs::create_symlink(fs::path("/nonexistent/big"), scans / "20260101-090000-aaaa" / "link-to-elsewhere");

  const auto rolls = list_library_rolls();
  std::vector<std::string> names;
  for (const auto& r : rolls) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"20261203-000000-folder-image", "20260317-101500-bbbb", "20260317-10150",
                                             "20260101-090000-aaaa"}));
  const RollListEntry& march = rolls[1];
  EXPECT_EQ(march.folder, scans / "20260317-101500-bbbb");
  EXPECT_EQ(march.display_name, "2026-03-17  10:15");
  // The image, the map in the "heat" subfolder and the two bytes of "{}": sizes are summed through
  // subfolders, records included.
  EXPECT_EQ(march.size_bytes, 2000u + 500u + 2u);
  EXPECT_TRUE(march.session.has_value());
  EXPECT_FALSE(march.preview_requested);
  EXPECT_EQ(rolls[3].size_bytes, 1000u) << "a link counts 0";
  EXPECT_FALSE(rolls[3].session.has_value());
}

// The JSON breaks off inside its array, so it cannot be parsed. The entry is still returned, only
// without a session.
TEST(RollList, ADamagedRecordIsListedWithoutItAndLeftInPlace) {
  const fs::path roll = fs::path(OSTREL_TEST_OUT) / "roll_list_damaged" / "20260317-101500-cccc";
  fs::remove_all(roll.parent_path());
  write(roll / "image.tiff", "x");
  write(roll / "session.json", "{\"frames\": [");
  const RollListEntry entry = load_roll_list_entry(roll);
  EXPECT_FALSE(entry.session.has_value());
  EXPECT_TRUE(fs::exists(roll / "session.json")) << "listing never moves the user's record";
}

TEST(RollList, NoLibraryGivesAnEmptyList) {
  ostrel::testing::TempHome home("roll_list_no_library");
  reset_library_location_cache();
  EXPECT_TRUE(list_library_rolls().empty());
  // A library elsewhere whose drive is not connected.
  write(home.path() / ".ostrel" / "location.json", "{\"library\": \"/media/unplugged/films\"}");
  // The first listing may have cached the default place, and the new location.json would then go
  // unread.
  reset_library_location_cache();
  EXPECT_TRUE(list_library_rolls().empty());
  // Keeps the unplugged location from reaching a later test in the same process.
  reset_library_location_cache();
}

}  // namespace
}  // namespace ostrel::library
