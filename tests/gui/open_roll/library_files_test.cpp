// The fixture library's own files as the window reads them at start, the
// damaged variants a hand edit leaves, and what the library's other files
// (a roll's "preview.png", an archive of the whole library) look like to
// the readers that exist.
#include "gui/app/library_roll_open.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "headless_ui.h"
#include "library/library_transfer.h"
#include "library/roll_list.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::roll_b_folder_name;

TEST(LibraryFiles, TheWindowReadsTheFixturesFiles) {
  ostrel::testing::use_fixture_copy("LibraryFiles.Read");
  gui::testing::HeadlessUi ui(no_scanners());
  const AppState& state = ui.state();
  ASSERT_EQ(state.film_db.entries.size(), 2u);
  EXPECT_EQ(state.film_db.entries[0].id, ostrel::testing::fixture_film_id);
  ASSERT_EQ(state.processing_profiles.profiles.size(), 3u);
  const auto with_film =
      std::count_if(state.processing_profiles.profiles.begin(), state.processing_profiles.profiles.end(),
                    [](const ProcessingProfile& p) { return p.film_ids == std::vector<std::string>{"film-1"}; });
  EXPECT_EQ(with_film, 1);
  EXPECT_EQ(state.export_settings, ExportSettings{});
  EXPECT_EQ(state.exif_defaults.make, "Fixture Camera Works");
  EXPECT_EQ(state.exif_defaults.model, "Model One");
}

TEST(LibraryFiles, DamagedProfilesReadAsNoneAndAreLeftAlone) {
  using ostrel::testing::ProfilesDamage;
  const struct {
    const char* name;
    ProfilesDamage damage;
  } cases[] = {{"trailing text", ProfilesDamage::trailing_text}, {"profiles twice", ProfilesDamage::profiles_twice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = ostrel::testing::use_fixture_copy(std::string("LibraryFiles.Profiles.") + c.name);
    ASSERT_TRUE(ostrel::testing::damage_processing_profiles(home, c.damage).ok());
    const fs::path file = home / ".ostrel" / "processing_profiles.json";
    const std::string damaged = read_whole_file(file).value_or("");
    gui::testing::HeadlessUi ui(no_scanners());
    EXPECT_TRUE(ui.state().processing_profiles.profiles.empty());
    EXPECT_EQ(ui.state().film_db.entries.size(), 2u) << "the other files still read";
    EXPECT_EQ(read_whole_file(file).value_or(""), damaged) << "reading changes nothing";
  }
}

// The roll takes its export name templates from the library's
// "export_settings.json" as the window read it; a file that gives a key
// twice does not read, and both templates are the defaults.
TEST(LibraryFiles, AnOpenedRollTakesTheLibrarysTemplates) {
  {
    const fs::path home = ostrel::testing::use_fixture_copy("LibraryFiles.Templates");
    ASSERT_EQ(write_whole_file(home / ".ostrel" / "export_settings.json",
                               R"({"folder_template": "{film}", "file_template": "{roll}_{n}"})"),
              0);
    gui::testing::HeadlessUi ui(no_scanners());
    open_library_roll(ui.state(), fixture_scans(home) / roll_a_folder_name);
    ASSERT_EQ(ui.state().rolls.size(), 1u);
    EXPECT_EQ(ui.state().rolls.front().folder_template, "{film}");
    EXPECT_EQ(ui.state().rolls.front().file_template, "{roll}_{n}");
  }
  {
    const fs::path home = ostrel::testing::use_fixture_copy("LibraryFiles.TemplateTwice");
    ASSERT_TRUE(ostrel::testing::write_export_settings_with_folder_template_twice(home).ok());
    gui::testing::HeadlessUi ui(no_scanners());
    EXPECT_EQ(ui.state().export_settings, ExportSettings{});
    open_library_roll(ui.state(), fixture_scans(home) / roll_a_folder_name);
    ASSERT_EQ(ui.state().rolls.size(), 1u);
    EXPECT_EQ(ui.state().rolls.front().folder_template, default_folder_template);
    EXPECT_EQ(ui.state().rolls.front().file_template, default_file_template);
  }
}

// A roll's preview beside its scan is one more file of the roll: listed
// in its size, and left as it is by opening and saving the roll.
TEST(LibraryFiles, APreviewIsPartOfItsRollAndIsLeftAlone) {
  const fs::path home = ostrel::testing::use_fixture_copy("LibraryFiles.Preview");
  const fs::path a = fixture_scans(home) / roll_a_folder_name;
  const uint64_t before = library::load_roll_list_entry(a).size_bytes;
  ASSERT_TRUE(ostrel::testing::write_roll_preview(a, 200).ok());
  const std::string preview = read_whole_file(a / "preview.png").value_or("");
  ASSERT_GT(preview.size(), 24u);
  // The PNG header's height, big-endian after the IHDR tag.
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(preview[i])); };
  EXPECT_EQ(byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23), 200u);

  const auto rolls = library::list_library_rolls();
  ASSERT_EQ(rolls.size(), 2u);
  EXPECT_EQ(rolls[0].folder, a);
  EXPECT_EQ(rolls[0].size_bytes, before + preview.size());
  EXPECT_FALSE(rolls[0].preview_requested);

  gui::testing::HeadlessUi ui(no_scanners());
  open_library_roll(ui.state(), a);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  ASSERT_TRUE(save_roll_session(ui.state().rolls.front()).ok());
  EXPECT_EQ(read_whole_file(a / "preview.png").value_or(""), preview);
}

// The library exported whole by the program's own archive export holds the
// two real rolls with their titles, both films and the three profiles, and
// nothing of the folder without a scan.
TEST(LibraryFiles, TheArchiveOfTheFixtureHoldsItsRolls) {
  const fs::path home = ostrel::testing::use_fixture_copy("LibraryFiles.Archive");
  const fs::path zip = home.parent_path() / "fixture.zip";
  ASSERT_TRUE(ostrel::testing::export_fixture_archive(home, zip).ok());
  auto read = library::inspect_transfer_source(library::TransferSource::archive(zip.string()), std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const library::TransferInventory& archive = read.value();
  EXPECT_TRUE(archive.is_archive);
  const auto roll = [&](std::string_view name) -> const library::TransferRoll* {
    for (const auto& r : archive.rolls)
      if (r.name == name) return &r;
    return nullptr;
  };
  ASSERT_TRUE(roll(roll_a_folder_name));
  EXPECT_EQ(roll(roll_a_folder_name)->title, "Holiday");
  ASSERT_TRUE(roll(roll_b_folder_name));
  EXPECT_EQ(roll(roll_b_folder_name)->title, "");
  EXPECT_FALSE(roll("20240103-000000-noimg"));
  EXPECT_EQ(archive.films.count, 2u);
  EXPECT_EQ(archive.profiles.count, 3u);
  for (const auto& item : archive.items) EXPECT_EQ(item.path.find("noimg"), std::string::npos) << item.path;
  // Roll A's files come whole: the scan's size is the folder's.
  const auto scan = std::find_if(archive.items.begin(), archive.items.end(), [](const auto& item) {
    return item.path.ends_with(std::string(roll_a_folder_name) + "/image.tiff");
  });
  ASSERT_NE(scan, archive.items.end());
  EXPECT_EQ(scan->size, fs::file_size(fixture_scans(home) / roll_a_folder_name / "image.tiff"));
}

}  // namespace
}  // namespace ostrel::gui
