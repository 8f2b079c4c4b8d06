// Moving between two rolls of the fixture library in the window's update:
// opening a roll leaves its record as it was (the library's camera shows in
// its Export fields without being written), and a roll opened again has its
// undo history, open frame and heal mode back.
#include "base/file_io.h"
#include "gui/app/edit_keys.h"
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/history/roll_card.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "headless_ui.h"
#include "library/roll_list.h"
#include "open_roll/library_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::fixture_scans;
using ostrel::testing::no_scanners;
using ostrel::testing::roll_a_folder_name;
using ostrel::testing::roll_b_folder_name;
using ostrel::testing::use_fixture_copy;

struct TwoRolls : testing::LibraryWindow {
  explicit TwoRolls(std::string_view name) : LibraryWindow(name) {
    ImGui::GetIO().KeyMap[ImGuiKey_A] = GLFW_KEY_A;  // as the GLFW back end maps it
  }
  void open(std::string_view name) {
    open_library_roll(state(), folder(name));
    ASSERT_FALSE(state().messages.text) << *state().messages.text;
    ui.settle();
  }
  // Frames until the current roll has its film base and no frame picture
  // is awaited any more (roll A's half-written last frame never gets one):
  // what its upkeep levels and saves is done.
  void settle_roll() {
    const auto settled = [&] {
      const RollSession& r = current();
      return r.roll_base.has_value() && !frame_work(r).frame_pictures.empty() && r.grid_renders_waiting.empty();
    };
    for (int i = 0; i < 20000 && !settled(); ++i) {
      ui.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(settled()) << "the roll was never drawn";
    for (int i = 0; i < 30; ++i) ui.frame();
  }
  // Types into the Export tab's field of that label in place of its text,
  // one character a frame.
  void type_into(std::string_view label, std::string_view text) {
    ASSERT_TRUE(ui.click(label)) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    io.KeysDown[GLFW_KEY_A] = true;
    ui.frame();
    io.KeysDown[GLFW_KEY_A] = false;
    ui.frame();
    io.KeyCtrl = false;
    for (const char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
      ui.frame();
    }
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ui.settle();
  }
};

TEST(RollSwitch, OpeningARollLeavesItsRecordAndShowsTheLibrarysCameraInItsFields) {
  TwoRolls lib("RollSwitch.Camera");
  // Roll A once opened and levelled, so that its record holds what the
  // roll view measures.
  const fs::path a = lib.folder(roll_a_folder_name);
  lib.open(roll_a_folder_name);
  lib.settle_roll();
  const std::optional<std::string> a_before = read_whole_file(a / "session.json");
  ASSERT_TRUE(a_before.has_value());

  lib.open(roll_b_folder_name);
  lib.state().main_tab = MainTab::Export;
  lib.type_into("Make", "Leica");
  lib.type_into("Lens", "Summicron 50/2");
  ASSERT_EQ(lib.state().exif_defaults.make, "Leica") << "the library's default now";

  lib.open(roll_a_folder_name);
  lib.settle_roll();
  RollSession& opened = lib.current();
  ASSERT_EQ(opened.folder, a);
  EXPECT_EQ(opened.exif_make, "Leica") << "the Export tab offers the library's camera";
  EXPECT_EQ(opened.exif_lens, "Summicron 50/2");
  EXPECT_EQ(read_whole_file(a / "session.json"), a_before) << "opening wrote nothing into the record";

  // Any save of the roll (an edit of its frames) still keeps the camera out.
  ASSERT_TRUE(save_roll_session(opened).ok());
  const library::RollListEntry entry = library::load_roll_list_entry(a);
  ASSERT_TRUE(entry.session.has_value());
  EXPECT_EQ(entry.session->export_fields.exif_make, "");
  EXPECT_EQ(roll_card_camera_line(entry), std::nullopt) << "its history card names no camera";

  // An edit of the Export fields makes them the roll's own.
  lib.state().main_tab = MainTab::Export;
  lib.type_into("Model", "M6");
  const library::RollListEntry edited = library::load_roll_list_entry(a);
  ASSERT_TRUE(edited.session.has_value());
  EXPECT_EQ(edited.session->export_fields.exif_make, "Leica");
  EXPECT_EQ(roll_card_camera_line(edited), "Leica M6  \u2022  Summicron 50/2");
}

TEST(RollSwitch, ARollOpenedAgainHasItsUndoHistoryOpenFrameAndHealModeBack) {
  TwoRolls lib("RollSwitch.Work");
  lib.open(roll_a_folder_name);
  RollSession& a = lib.current();
  const uint8_t turns = a.quarter_turns.count(2) ? a.quarter_turns.at(2) : 0;
  a.selected = {2};
  ASSERT_TRUE(rotate_selected_frames(a, 1).ok());
  a.selected.clear();
  a.opened_frame = 3;
  a.heal_mode = true;
  lib.ui.settle();

  lib.open(roll_b_folder_name);
  ASSERT_NE(lib.current().folder, lib.folder(roll_a_folder_name));
  lib.open(roll_a_folder_name);
  RollSession& again = lib.current();
  EXPECT_EQ(again.opened_frame, 3u);
  EXPECT_TRUE(again.heal_mode);
  ASSERT_FALSE(again.undo_stack.empty()) << "the turn is still there to undo";
  ASSERT_TRUE(undo_edit_and_save(again).ok());
  EXPECT_EQ(again.quarter_turns.count(2) ? again.quarter_turns.at(2) : 0, turns) << "Undo turned frame 2 back";
  const std::optional<SessionJson> written = load_session_json(lib.folder(roll_a_folder_name));
  ASSERT_TRUE(written.has_value());
  ASSERT_GE(written->frames.size(), 2u);
  EXPECT_EQ(written->frames[1].rotation % 4, turns);
}

}  // namespace
}  // namespace ostrel::gui
