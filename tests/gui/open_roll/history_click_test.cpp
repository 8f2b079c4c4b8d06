// The scan history drawn by the window's update: clicking a card's preview
// opens that roll, as a photographer does, found by the card's title.
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/format.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::roll_b_folder_name;

const RollSession* current_roll(AppState& state) {
  if (!state.current_roll) return nullptr;
  for (const RollSession& r : state.rolls)
    if (r.id == *state.current_roll) return &r;
  return nullptr;
}

// Opens the history panel and lets it slide all the way in.
void show_history(gui::testing::HeadlessUi& ui) {
  ui.state().history.open = true;
  for (int i = 0; i < 120 && ui.state().history.slide < 1.0f; ++i) ui.frame();
  ASSERT_EQ(ui.state().history.slide, 1.0f) << "the history panel never came in";
}

TEST(History, ClickingAnEntryOpensThatRoll) {
  const fs::path home = ostrel::testing::use_fixture_copy("History.Click");
  const fs::path a = fixture_scans(home) / roll_a_folder_name;
  const fs::path b = fixture_scans(home) / roll_b_folder_name;
  gui::testing::HeadlessUi ui(no_scanners());
  ASSERT_NO_FATAL_FAILURE(show_history(ui));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Scan History"));
  EXPECT_TRUE(ui.widgets().find("2 rolls · " + format_byte_size(ui.state().library_rolls[0].size_bytes +
                                                                ui.state().library_rolls[1].size_bytes)));
  ASSERT_FALSE(ui.state().current_roll) << "nothing is open before the click";

  ASSERT_TRUE(ui.click("2024-03-17  14:25 - Holiday"));
  ui.frame();  // the click is carried out at the start of the next frame
  const RollSession* roll = current_roll(ui.state());
  ASSERT_NE(roll, nullptr) << "the click opened no roll";
  EXPECT_EQ(roll->folder, a);
  ASSERT_EQ(roll->frames.size(), 4u);
  for (size_t i = 0; i < roll->frames.size(); ++i) {
    EXPECT_EQ(roll->frames[i].number, i + 1);
    EXPECT_TRUE(roll->frames[i].fixed);
  }
  EXPECT_EQ(roll->frame_names, (std::map<uint32_t, std::string>{{2, "Beach"}}));
  EXPECT_TRUE(frame_work(*roll).viewer) << "the opened roll is shown";
  EXPECT_EQ(ui.state().main_tab, MainTab::Processing);
  // The list marks the open roll, and only it.
  ui.settle();
  ASSERT_TRUE(ui.widgets().find("2024-03-17  14:25 - Holiday"));
  EXPECT_TRUE(ui.widgets().find("2024-03-17  14:25 - Holiday")->selected);
  EXPECT_FALSE(ui.widgets().find("2024-01-01  09:00")->selected);

  // The other entry: the roll opened before is closed for it.
  ASSERT_TRUE(ui.click("2024-01-01  09:00"));
  ui.frame();
  roll = current_roll(ui.state());
  ASSERT_NE(roll, nullptr);
  EXPECT_EQ(roll->folder, b);
  EXPECT_TRUE(roll->frames.empty()) << "roll B has no record";
  ASSERT_EQ(ui.state().rolls.size(), 1u);
}

const library::RollListEntry* list_entry(const AppState& state, const fs::path& folder) {
  for (const library::RollListEntry& e : state.library_rolls)
    if (e.folder == folder) return &e;
  return nullptr;
}

// The lists show a roll as last saved: each record written is copied into
// the roll's entry by the next frame.
TEST(History, EntriesTakeACopyOfEachSavedRecord) {
  const fs::path home = ostrel::testing::use_fixture_copy("History.Saved");
  const fs::path a = fixture_scans(home) / roll_a_folder_name;
  const fs::path b = fixture_scans(home) / roll_b_folder_name;
  gui::testing::HeadlessUi ui(no_scanners());
  open_library_roll(ui.state(), a);
  ui.frame();
  ASSERT_TRUE(list_entry(ui.state(), a) && list_entry(ui.state(), a)->session);
  ASSERT_EQ(list_entry(ui.state(), a)->session->frames.size(), 4u) << "the copy holds every frame";
  EXPECT_EQ(list_entry(ui.state(), a)->session->frames[0].rotation, 0);

  RollSession& roll = ui.state().rolls.front();
  roll.selected = {1};
  ASSERT_TRUE(rotate_selected_frames(roll, 1).ok());
  ui.frame();
  EXPECT_FALSE(ui.state().rolls.front().saved) << "the copy was taken";
  ASSERT_TRUE(list_entry(ui.state(), a)->session);
  ASSERT_EQ(list_entry(ui.state(), a)->session->frames.size(), 4u) << "the copy holds every frame";
  EXPECT_EQ(list_entry(ui.state(), a)->session->frames[0].rotation, 1);
  EXPECT_TRUE(list_entry(ui.state(), a)->session->frames[0].orientation_manual);

  // Roll B has no record until it is first saved.
  open_library_roll(ui.state(), b);
  ui.frame();
  ASSERT_TRUE(list_entry(ui.state(), b));
  EXPECT_FALSE(list_entry(ui.state(), b)->session);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  ui.state().rolls.front().session.scan.name = "Harbour";
  ASSERT_TRUE(save_roll_session(ui.state().rolls.front()).ok());
  ui.frame();
  ASSERT_TRUE(list_entry(ui.state(), b)->session);
  EXPECT_EQ(list_entry(ui.state(), b)->session->scan.name, "Harbour");
  // Roll A's entry keeps what A saved last.
  ASSERT_TRUE(list_entry(ui.state(), a) && list_entry(ui.state(), a)->session);
  ASSERT_EQ(list_entry(ui.state(), a)->session->frames.size(), 4u) << "the copy holds every frame";
  EXPECT_EQ(list_entry(ui.state(), a)->session->frames[0].rotation, 1);
}

}  // namespace
}  // namespace ostrel::gui
