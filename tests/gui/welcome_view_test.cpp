// The central view without a roll: the start line, the shortcuts and the
// correction keys, side by side above 760 points and stacked below.
#include "gui/app/welcome_view.h"
#include "edit_roll.h"
#include "gui/app/keyboard_shortcuts.h"
#include "gui/frame_view/roll_view.h"
#include "headless_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace ostrel::gui {
namespace {

using gui::testing::HeadlessUi;

// The placeholder alone in a view of the given width, as the frame view
// lays it out.
struct Placeholder {
  float width;
  bool scan_running = false;
  void operator()(AppState&) const {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 990));
    ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_welcome_placeholder(welcome_layout_wide(width), scan_running, shortcuts_list());
    ImGui::End();
  }
};

TEST(WelcomeView, AboveSevenHundredSixtyPointsTheTablesStandSideBySideWhereTheyFit) {
  EXPECT_TRUE(welcome_layout_wide(761.0f));
  EXPECT_FALSE(welcome_layout_wide(760.0f));
  // At 761 points the layout is wide, but the two tables side by side are
  // wider than that: they are stacked rather than run out of the view.
  for (const float width : {900.0f, 761.0f, 760.0f}) {
    HeadlessUi ui({}, Placeholder{width});
    ui.settle();
    const auto start = ui.widgets().find(welcome_start_text);
    const auto first = ui.widgets().find("Ctrl + B");
    const auto last = ui.widgets().find("Ctrl + /");
    const auto title = ui.widgets().find(correction_keys_title);
    const auto shortcuts = ui.widgets().find(shortcuts_title);
    ASSERT_TRUE(start && first && last && title && shortcuts) << width;
    EXPECT_LT(start->max.y, shortcuts->min.y);
    EXPECT_LT(shortcuts->max.y, first->min.y);
    if (width == 900.0f) {
      EXPECT_GT(title->min.x, first->max.x) << "beside the shortcuts";
      EXPECT_LT(title->min.y, last->min.y);
      const auto longest = ui.widgets().find("Delete selected frame, or the edits selected in the History");
      ASSERT_TRUE(longest);
      EXPECT_LT(longest->max.y - longest->min.y, 1.5f * ImGui::GetTextLineHeight()) << "one line, not wrapped";
    } else {
      EXPECT_GT(title->min.y, last->max.y) << "under the shortcuts, at " << width;
      EXPECT_LE(title->max.x, width) << "inside the narrow view";
    }
    const auto note = ui.widgets().find(correction_keys_note);
    ASSERT_TRUE(note);
    EXPECT_LE(note->max.x, width) << "the note stays inside the view, at " << width;
    EXPECT_TRUE(ui.widgets().find("Clear the correction").has_value());
  }
}

TEST(WelcomeView, TheBlockIsCentredAndStartsAtTheTopOfALowView) {
  struct Case {
    bool wide;
    float width, height;
    WelcomePlacement expected;
  };
  for (const Case& c : {Case{true, 1000, 990, {680, 160, 300}}, Case{false, 700, 990, {340, 180, 185}},
                        Case{true, 900, 300, {680, 110, 0}}, Case{false, 300, 500, {300, 0, 0}}}) {
    const WelcomePlacement p = welcome_placement(c.wide, c.width, c.height);
    EXPECT_FLOAT_EQ(p.column_width, c.expected.column_width) << c.width;
    EXPECT_FLOAT_EQ(p.left, c.expected.left) << c.width;
    EXPECT_FLOAT_EQ(p.top, c.expected.top) << c.width;
  }
}

TEST(WelcomeView, ARunningScanChangesTheFirstLine) {
  HeadlessUi ui({}, Placeholder{1000, true});
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(welcome_scan_running_text).has_value());
  EXPECT_FALSE(ui.widgets().find(welcome_start_text).has_value());
}

TEST(WelcomeView, TheWindowWithoutARollGreetsTheUserInItsFrameView) {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  HeadlessUi ui(std::move(inputs));
  ui.settle();
  for (const std::string_view text :
       {welcome_start_text, shortcuts_title, correction_keys_title, std::string_view("Toggle scan history")}) {
    EXPECT_TRUE(ui.widgets().find(text).has_value()) << text;
  }
}

// Whether the frame view painted the strip's unwritten grey in the last
// frame: a roll whose tiles are not loaded shows its strip that way.
bool strip_painted() {
  const ImGuiWindow* view = ImGui::FindWindowByName("##frame_view");
  if (view == nullptr) return false;
  const ImU32 grey = IM_COL32(tile_unwritten_grey[0], tile_unwritten_grey[1], tile_unwritten_grey[2], 255);
  for (const ImDrawVert& v : view->DrawList->VtxBuffer)
    if (v.col == grey) return true;
  return false;
}

TEST(WelcomeView, AnOpenRollWithoutFramesSaysTheyAreStillToCome) {
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  HeadlessUi ui(std::move(inputs));
  testing::EditRoll empty(0);
  ui.state().rolls.push_back(std::move(empty.roll));
  ui.state().current_roll = 1;
  // A scan writes into it: its frames are on their way.
  ScanSlot scan;
  scan.roll_id = 1;
  ui.state().running.scans.push_back(std::move(scan));
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(no_frames_text).has_value()) << "not on the Scan tab";
  EXPECT_FALSE(ui.widgets().find(welcome_start_text).has_value()) << "a roll is open";
  EXPECT_TRUE(strip_painted()) << "the Scan tab shows the strip";
  for (const MainTab tab : {MainTab::Processing, MainTab::Export}) {
    ui.state().main_tab = tab;
    ui.settle();
    EXPECT_TRUE(ui.widgets().find(no_frames_text).has_value()) << static_cast<int>(tab);
    EXPECT_FALSE(strip_painted()) << "the text stands alone on tab " << static_cast<int>(tab);
  }
  ui.state().main_tab = MainTab::Processing;
  ui.state().rolls.front().frames.push_back({500.0f, 50, 950, 1, true});
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(no_frames_text).has_value());
}

// A roll without frames that nothing adds frames to any more says why:
// they were deleted (Ctrl+Z is named while their removal can be undone,
// which ends with the session) or none was found, and what brings them
// back (no re-run for a scan trimmed to its frames). Only a scan or a
// detection still to come brings "No frames yet".
TEST(WelcomeView, AFinishedRollWithoutFramesSaysWhy) {
  enum class Made { scanning, detecting, deleted_now, deleted_before, deleted_trimmed, none_found, none_trimmed };
  struct Case {
    Made made;
    std::string_view line;
  };
  const Case cases[] = {
      {Made::scanning, no_frames_text},
      {Made::detecting, no_frames_text},
      {Made::deleted_now,
       "All of this roll's frames were deleted. Ctrl+Z brings them back with their edits. Re-run frame detection at "
       "another Aspect on the Scan tab finds frames there again."},
      {Made::deleted_before,
       "All of this roll's frames were deleted. Re-run frame detection at another Aspect on the Scan tab finds frames "
       "there again."},
      {Made::deleted_trimmed, "All of this roll's frames were deleted. Ctrl+Z brings them back with their edits."},
      {Made::none_found,
       "No frames were found on this roll. Re-run frame detection on the Scan tab looks again; a right click on the "
       "strip there adds a frame by hand."},
      {Made::none_trimmed,
       "No frames were found on this roll. A right click on the strip on the Scan tab adds a frame by hand."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.made));
    StartupInputs inputs;
    inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
    HeadlessUi ui(std::move(inputs));
    const bool none = c.made == Made::none_found || c.made == Made::none_trimmed;
    testing::EditRoll edit(none ? 0 : 2);
    RollSession& roll = edit.roll;
    roll.roll_length->store(4000);  // a picture was scanned
    roll.session.scan.compacted = c.made == Made::deleted_trimmed || c.made == Made::none_trimmed;
    if (c.made == Made::deleted_now || c.made == Made::deleted_before || c.made == Made::deleted_trimmed) {
      roll.selected = {1, 2};
      ASSERT_TRUE(delete_selected_frames(roll).ok());
      // A roll opened again has no undo history.
      if (c.made == Made::deleted_before) roll.undo_stack.clear();
    } else {
      roll.frames.clear();
    }
    if (c.made == Made::detecting) roll.final_detection_due = true;
    ui.state().rolls.push_back(std::move(roll));
    ui.state().current_roll = 1;
    if (c.made == Made::scanning) ui.state().running.scans.emplace_back().roll_id = 1;
    ui.state().main_tab = MainTab::Processing;
    ui.settle();
    EXPECT_TRUE(ui.widgets().find(c.line));
    if (c.line != no_frames_text) EXPECT_FALSE(ui.widgets().find(no_frames_text));
  }
}

}  // namespace
}  // namespace ostrel::gui
