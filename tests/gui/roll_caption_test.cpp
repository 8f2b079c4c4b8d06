// The roll caption: its line of date, film and twin check, the scan-state
// word it takes from the scan's card, and the renames of the roll (name and
// twin check, written once when the focus leaves both fields) and of the
// open frame.
#include "gui/app/quit_question.h"
#include "gui/frame_view/roll_caption.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/scan/run/scan_card.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"
#include "support/temp_home.h"

#include "records/session.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::gui {
namespace {

// The frame view's width the caption host gives the caption.
constexpr float caption_view_width = 1000.0f;

namespace fs = std::filesystem;

FilmSnapshot film(std::string manufacturer, std::string series, std::string speed) {
  FilmSnapshot f;
  f.manufacturer = std::move(manufacturer);
  f.series = std::move(series);
  f.speed_design = std::move(speed);
  return f;
}

TEST(RollCaption, TheLineJoinsDateFilmAndTwinCheck) {
  const std::string dot = "   \u2022   ";
  struct Case {
    std::string folder;
    std::optional<FilmSnapshot> film;
    std::string twin;
    std::string expected;
  };
  const Case cases[] = {
      {"20240317-142530-5f3a9c1e", std::nullopt, "", "2024-03-17  14:25"},
      {"20240317-142530-5f3a9c1e", film("Kodak", "Portra", "400"), "", "2024-03-17  14:25" + dot + "Kodak Portra 400"},
      // No series: the two other texts with one space between them.
      {"20240317-142530-5f3a9c1e", film("Kodak", "", "400"), "", "2024-03-17  14:25" + dot + "Kodak 400"},
      // A film record with no text adds nothing.
      {"holiday", film("", "", ""), "", "holiday"},
      {"holiday", std::nullopt, "   ", "holiday"},
      {"holiday", std::nullopt, "  A-17 ", "holiday" + dot + "Twin check A-17"},
      {"holiday", film("Ilford", "HP5", ""), "9", "holiday" + dot + "Ilford HP5" + dot + "Twin check 9"},
      // A folder name that is not UTF-8 shows no name: the line starts with the separator.
      {"roll-\xff\xfe", film("Fuji", "", ""), "", dot + "Fuji"},
  };
  for (const Case& c : cases) {
    RollSession roll;
    roll.folder = fs::path("/library/scans") / c.folder;
    roll.session.film = c.film;
    roll.session.scan.twin_check = c.twin;
    EXPECT_EQ(roll_caption_line(roll), c.expected) << c.folder << " / " << c.twin;
  }
}

TEST(RollCaption, TheScanStateFollowsTheScansCard) {
  testing::HeadlessUi ui(testing::no_scanners_found(), [](AppState&) {});
  AppState& state = ui.state();
  RollSession roll;
  roll.id = 7;
  EXPECT_EQ(roll_scan_state(state.running.scans, roll), std::nullopt) << "no scan writes the roll";

  ScanSlot& other = state.running.scans.emplace_back();
  other.roll_id = 8;
  other.active_scan.emplace();
  EXPECT_EQ(roll_scan_state(state.running.scans, roll), std::nullopt) << "another roll's scan";

  ScanSlot& slot = state.running.scans.emplace_back();
  slot.roll_id = 7;
  struct Step {
    const char* what;
    std::function<void(ScanSlot&, RollSession&)> change;
    ScanCardState expected;
  };
  const Step steps[] = {
      {"streaming", [](ScanSlot& s, RollSession&) { s.active_scan.emplace(); }, ScanCardState::Scanning},
      {"held", [](ScanSlot& s, RollSession&) { s.active_scan->run_state = ScanRunState::Held; }, ScanCardState::Paused},
      {"stream ended, not flushed",
       [](ScanSlot& s, RollSession& r) {
         s.active_scan.reset();
         r.final_detection_due = true;
       },
       ScanCardState::FinishingFlushing},
      {"flushed, final detection due", [](ScanSlot& s, RollSession&) { s.finalised = true; },
       ScanCardState::FinishingFinalDetection},
      {"detection done, dust detection runs",
       [](ScanSlot& s, RollSession& r) {
         r.final_detection_due = false;
         s.dust_state->store(1);
       },
       ScanCardState::FinishingDustDetection},
      {"dust detection done", [](ScanSlot& s, RollSession&) { s.dust_state->store(2); }, ScanCardState::Done},
  };
  for (const Step& step : steps) {
    step.change(state.running.scans.back(), roll);
    const std::optional<ScanCardState> got = roll_scan_state(state.running.scans, roll);
    EXPECT_EQ(got, step.expected) << step.what;
    EXPECT_EQ(got, scan_card_state(state.running.scans.back(), &roll)) << step.what;
  }
}

// A roll alone on screen with its caption, and a second window to click
// away into.
class CaptionHost {
 public:
  explicit CaptionHost(const fs::path& folder)
      : ui_(testing::no_scanners_found(), [this](AppState& state) { draw(state); }) {
    roll.id = 1;
    roll.folder = folder;
    roll.frames = {{500.0f, 0, 1000, 1, false}, {1500.0f, 1000, 2000, 2, false}};
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  }

  RollSession roll;
  testing::HeadlessUi& ui() { return ui_; }

  void type(std::string_view text) {
    for (const char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    ui_.frame();
    ui_.frame();
  }
  void press(int glfw_key, int times = 1) {
    for (int i = 0; i < times; ++i) {
      ImGui::GetIO().KeysDown[glfw_key] = true;
      ui_.frame();
      ImGui::GetIO().KeysDown[glfw_key] = false;
      ui_.frame();
    }
  }
  // A click on the empty middle of the other window.
  void click_away() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(900, 700);
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
    ui_.frame();
  }

 private:
  void draw(AppState& state) {
    ImGui::SetNextWindowPos(ImVec2(600, 400));
    ImGui::SetNextWindowSize(ImVec2(600, 500));
    ImGui::Begin("elsewhere", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::End();
    draw_roll_caption_area(state.running.scans, state.repaint, roll, ImVec2(0, 0), caption_view_width);
  }

  testing::HeadlessUi ui_;
};

std::optional<SessionJson> saved_record(const fs::path& folder) { return load_session_json(folder); }

TEST(RollCaption, RenamingTheRollWritesTheRecordOnceWhenTheFocusLeaves) {
  ostrel::testing::TempHome home("roll_caption_rename");
  const fs::path folder = home.path() / "20240317-142530-5f3a9c1e";
  fs::create_directories(folder);
  CaptionHost host(folder);
  host.roll.session.scan.name = "   ";  // only spaces: shown as unnamed

  ASSERT_TRUE(host.ui().hover("caption:Unnamed"));
  EXPECT_EQ(host.ui().widgets().find("caption:Unnamed")->tooltip, roll_name_tooltip);
  ASSERT_TRUE(host.ui().click("caption:Unnamed"));
  host.ui().settle();
  ASSERT_TRUE(host.ui().widgets().find("roll_name")) << "renaming: the name field";
  ASSERT_TRUE(host.ui().widgets().find("twin_check"));
  EXPECT_FALSE(host.ui().widgets().find("caption:Unnamed"));

  EXPECT_EQ(host.roll.session.scan.name, "   ") << "the spaces are kept";
  // The field takes the focus with its text selected: typing replaces it.
  host.type(" Summer ");
  EXPECT_EQ(host.roll.session.scan.name, " Summer ") << "the name field took the focus; stored as typed";
  EXPECT_FALSE(fs::exists(folder / "session.json")) << "nothing is written while typing";

  // Tab to the twin-check field: the rename stays open.
  host.press(GLFW_KEY_TAB);
  host.ui().frame();
  EXPECT_TRUE(host.ui().widgets().find("roll_name")) << "tabbing to the twin check does not end the rename";
  host.type("L-42");
  EXPECT_EQ(host.roll.session.scan.twin_check, "L-42");
  EXPECT_FALSE(fs::exists(folder / "session.json"));

  host.click_away();
  EXPECT_FALSE(host.ui().widgets().find("roll_name")) << "the rename ended";
  const std::optional<SessionJson> record = saved_record(folder);
  ASSERT_TRUE(record) << "the record is written when the rename ends";
  EXPECT_EQ(record->scan.name, " Summer ");
  EXPECT_EQ(record->scan.twin_check, "L-42");
  EXPECT_TRUE(host.roll.saved);

  // Written once: later frames leave the file alone.
  fs::remove(folder / "session.json");
  for (int i = 0; i < 5; ++i) host.ui().frame();
  EXPECT_FALSE(fs::exists(folder / "session.json"));

  // The caption now shows the trimmed name, and its line the twin check.
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find("caption:Summer"));
  EXPECT_TRUE(host.ui().widgets().find("2024-03-17  14:25   \u2022   Twin check L-42"));
}

// A name of the longest a record keeps is cut with "…" where the view
// ends, and so is the line below it: neither runs across what lies beside.
TEST(RollCaption, ALongNameIsCutAtTheViewsWidth) {
  ostrel::testing::TempHome home("roll_caption_long");
  const fs::path folder = home.path() / "20240317-142530-5f3a9c1e";
  fs::create_directories(folder);
  CaptionHost host(folder);
  host.roll.session.scan.name = std::string(4096, 'W');
  host.roll.session.scan.twin_check = std::string(4000, '7');
  host.ui().settle();
  const ui::RecordedWidget* name = nullptr;
  for (const ui::RecordedWidget& w : host.ui().widgets().widgets())
    if (w.label.starts_with("caption:WWW")) name = &w;
  ASSERT_NE(name, nullptr) << "no roll name drawn";
  EXPECT_TRUE(name->label.ends_with("W\u2026")) << "the name was not cut with an ellipsis";
  EXPECT_LT(name->label.size(), 4096u);
  EXPECT_GT(name->label.size(), std::string("caption:").size() + 10) << "cut far shorter than the room it has";
  EXPECT_LE(name->max.x, caption_view_width) << "the name runs past the view";
  // The whole caption area stays inside the view.
  ImGuiWindow* area = ImGui::FindWindowByName("##roll_caption");
  ASSERT_NE(area, nullptr);
  EXPECT_LE(area->Pos.x + area->Size.x, caption_view_width);
  // The text kept is the start of the name.
  EXPECT_EQ(host.roll.session.scan.name, std::string(4096, 'W')) << "the stored name was changed";
}

TEST(RollCaption, ClearingTheOpenFramesNameShowsItsPositionAgain) {
  ostrel::testing::TempHome home("roll_caption_frame");
  const fs::path folder = home.path() / "roll";
  fs::create_directories(folder);
  CaptionHost host(folder);
  host.roll.opened_frame = 2;
  host.ui().settle();
  ASSERT_TRUE(host.ui().widgets().find("caption:2")) << "no name: the frame's position";

  host.roll.frame_names[2] = "Beach";
  ASSERT_TRUE(host.ui().hover("caption:Beach"));
  EXPECT_EQ(host.ui().widgets().find("caption:Beach")->tooltip, frame_name_tooltip);
  ASSERT_TRUE(host.ui().click("caption:Beach"));
  host.ui().settle();
  ASSERT_TRUE(host.ui().widgets().find("caption_frame_name")) << "renaming the frame";
  host.press(GLFW_KEY_BACKSPACE, 5);
  host.type("  ");  // only blanks left
  EXPECT_EQ(host.roll.frame_names.at(2), "  ");
  host.click_away();
  EXPECT_FALSE(host.ui().widgets().find("caption_frame_name")) << "the rename ended";
  EXPECT_FALSE(host.roll.frame_names.contains(2)) << "a blank name is removed";
  const std::optional<SessionJson> record = saved_record(folder);
  ASSERT_TRUE(record);
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find("caption:2"));

  // A new name is kept as typed.
  ASSERT_TRUE(host.ui().click("caption:2"));
  host.ui().settle();
  host.type(" Dunes");
  host.click_away();
  EXPECT_EQ(host.roll.frame_names.at(2), " Dunes");
  EXPECT_TRUE(host.ui().widgets().find("caption:Dunes"));
}

// The current roll of the window's state under its caption, beside a
// second open roll to switch to; no other screen is drawn.
void draw_current_caption(AppState& state) {
  for (RollSession& r : state.rolls)
    if (state.current_roll == r.id)
      draw_roll_caption_area(state.running.scans, state.repaint, r, ImVec2(0, 0), caption_view_width);
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new name is in "session.json" as soon as the rename is confirmed with
// Enter, or the roll is closed, switched away from or the window closed
// while the field is still open: nothing typed waits for the focus to move.
TEST(RollCaption, ANewNameReachesTheRecordOnEnterCloseAndSwitch) {
  struct Case {
    const char* how;
    std::function<void(testing::HeadlessUi&, AppState&)> commit;
  };
  const auto press_enter = [](testing::HeadlessUi& ui, AppState&) {
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = true;
    ui.frame();
    ImGui::GetIO().KeysDown[GLFW_KEY_ENTER] = false;
  };
  const Case cases[] = {
      {"Enter", press_enter},
      {"closing the roll",
       [](testing::HeadlessUi&, AppState& state) {
         close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, 1);
       }},
      {"switching rolls",
       [](testing::HeadlessUi&, AppState& state) {
         activate_roll_session(state.rolls, state.current_roll, 2, state.repaint, state.messages);
       }},
      {"closing the window", [](testing::HeadlessUi&, AppState& state) { on_window_exit(state); }},
  };
  for (const Case& c : cases) {
    ostrel::testing::TempHome home("roll_caption_commit");
    const fs::path folder = home.path() / "20240317-142530-5f3a9c1e";
    fs::create_directories(folder);
    testing::HeadlessUi ui(testing::no_scanners_found(), draw_current_caption);
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    AppState& state = ui.state();
    for (const uint64_t id : {1u, 2u}) {
      RollSession roll;
      roll.id = id;
      roll.folder = id == 1 ? folder : home.path() / "other";
      state.rolls.push_back(std::move(roll));
    }
    fs::create_directories(home.path() / "other");
    state.current_roll = 1;
    ASSERT_TRUE(ui.click("caption:Unnamed")) << c.how;
    ui.settle();
    ASSERT_TRUE(ui.widgets().find("roll_name")) << c.how;
    for (const char ch : std::string_view("Dunes 1987")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(ch));
    ui.frame();
    ui.frame();
    ASSERT_FALSE(fs::exists(folder / "session.json")) << c.how << ": nothing is written while typing";

    c.commit(ui, state);
    // The bytes on disk, read at once: no later frame is needed.
    EXPECT_NE(file_text(folder / "session.json").find("\"Dunes 1987\""), std::string::npos) << c.how;
  }
}

bool colour_drawn(std::array<uint8_t, 3> rgb) {
  const ImU32 wanted = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == wanted) return true;
  }
  return false;
}

TEST(RollCaption, TheBadgeShowsTheScanWordInItsColour) {
  ostrel::testing::TempHome home("roll_caption_badge");
  CaptionHost host(home.path() / "roll");
  host.ui().settle();
  EXPECT_FALSE(host.ui().widgets().find("Scanning")) << "no scan: no badge";
  EXPECT_FALSE(colour_drawn({120, 200, 120}));
  ScanSlot& slot = host.ui().state().running.scans.emplace_back();
  slot.roll_id = host.roll.id;
  slot.active_scan.emplace();
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find("Scanning"));
  EXPECT_TRUE(colour_drawn({120, 200, 120})) << "the dot and the word in green";
  slot.active_scan->run_state = ScanRunState::PausedForMemory;
  host.ui().settle();
  EXPECT_TRUE(host.ui().widgets().find("Paused"));
  EXPECT_FALSE(host.ui().widgets().find("Scanning"));
  EXPECT_TRUE(colour_drawn({220, 180, 60})) << "paused in amber";
}

}  // namespace
}  // namespace ostrel::gui
