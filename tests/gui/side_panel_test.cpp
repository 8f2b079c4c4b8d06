// The side panel: the tab content keeps at least 40 % of the height while
// the inspector grows, small changes ask for no repaint, the scans' cards
// stand under the panel and never over its controls, and a roll that a
// scan still writes keeps Processing and Export locked.
#include "gui/app/side_panel.h"
#include "edit_roll.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_tabs.h"
#include "gui/processing/inspector_view.h"
#include "gui/roll/frame_orientation_steps.h"
#include "roll_window.h"
#include "scan_pane_harness.h"
#include "widget_overlaps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;

TEST(SidePanelSplit, TheTabKeepsAtLeastFortyPercent) {
  struct Case {
    float panel;
    float inspector;
    float tab;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{1026, 0, 1000}, Case{1026, 300, 700}, Case{1026, 600, 400}, Case{1026, 900, 400},
                        Case{1026, nan, 400}, Case{126, 10, 90}}) {
    EXPECT_FLOAT_EQ(tab_area_height(c.panel, c.inspector), c.tab) << c.panel << " " << c.inspector;
  }
  EXPECT_FLOAT_EQ(inspector_list_height(1026), 350);
  EXPECT_FLOAT_EQ(inspector_list_height(200), 96);
}

TEST(SidePanelSplit, OnlyChangesOverHalfAPointAskForARepaint) {
  gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs(), [](AppState&) {});
  AppState& state = ui.state();
  // The window's own threads (the memory sampler, the scanner poll) keep
  // the handle they were started with and ask for repaints whenever they
  // get to it; the split asks through the state's handle, counted apart.
  auto split_requests = std::make_shared<RepaintState>();
  state.repaint = RepaintHandle(split_requests);
  EXPECT_FALSE(settle_height(state.inspector_height, state.repaint, 0.5f));
  EXPECT_EQ(split_requests->requests(), 0u);
  EXPECT_TRUE(settle_height(state.inspector_height, state.repaint, 0.51f));
  EXPECT_EQ(split_requests->requests(), 1u);
  EXPECT_FALSE(settle_height(state.inspector_height, state.repaint, 1.0f));
  EXPECT_FLOAT_EQ(state.inspector_height, 0.51f);
  EXPECT_EQ(split_requests->requests(), 1u);
}

TEST(SidePanelSplit, AsTheInspectorGrowsTheTabAreaNeverFallsUnderFortyPercent) {
  EditRoll edit(1);
  gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs());
  AppState& state = ui.state();
  edit.roll.selected = {1};
  state.rolls.push_back(std::move(edit.roll));
  state.current_roll = 1;
  state.main_tab = MainTab::Processing;
  RollSession& roll = state.rolls.front();
  // The panel's content height under the tab row, and the height the split
  // gave the tab area.
  const auto measure = [&]() -> std::pair<float, float> {
    const ImGuiWindow* side = ImGui::FindWindowByName("##side");
    if (side == nullptr) return {0, -1};
    for (ImGuiWindow* w : side->DC.ChildWindows)
      if (std::string_view(w->Name).find("##side_tab") != std::string_view::npos)
        return {side->ContentRegionRect.Max.y - w->Pos.y, w->Size.y};
    return {0, -1};
  };
  float last_inspector = -1;
  for (uint64_t edits : {0, 2, 6, 80}) {
    roll.frame_ops[1].clear();
    for (uint64_t i = 0; i < edits; ++i) roll.frame_ops[1].push_back(FrameOp{i + 1, false, DensityEdit{0.1f}});
    for (int i = 0; i < 4; ++i) ui.frame();
    const auto [h, tab] = measure();
    ASSERT_GT(tab, 0) << "the tab area is drawn";
    EXPECT_GT(state.inspector_height, last_inspector) << edits << " edits: the inspector grew";
    last_inspector = state.inspector_height;
    // The rule that ends the tab area over the History takes its height first.
    const float shared = h - tab_history_rule_height();
    EXPECT_GE(tab, 0.4f * (shared - 26)) << edits << " edits";
    EXPECT_FLOAT_EQ(tab, std::ceil(tab_area_height(shared, state.inspector_height))) << edits << " edits";
  }
  // A short window: the inspector would take more than 60 %, the tab keeps 40 %.
  ImGui::GetIO().DisplaySize = ImVec2(1500, 220);
  for (int i = 0; i < 4; ++i) ui.frame();
  const auto [h, tab] = measure();
  EXPECT_GT(state.inspector_height, 0.6f * (h - tab_history_rule_height() - 26));
  EXPECT_FLOAT_EQ(tab, std::ceil(0.4f * (h - tab_history_rule_height() - 26)));
  ImGui::GetIO().DisplaySize = ImVec2(1500, 1000);
}

TEST(SidePanelColumn, TheCardsTakeTheFootOfTheColumnUpToHalfOfIt) {
  struct Case {
    float measured;
    float column;
    float area;
  };
  for (const Case& c : {Case{180, 1000, 180}, Case{0, 1000, default_scan_cards_height}, Case{700, 1000, 500},
                        Case{0, 400, 200}, Case{120, 0, 0}}) {
    EXPECT_FLOAT_EQ(scan_card_area_height(c.measured, c.column), c.area) << c.measured << " " << c.column;
  }
}

// After a scan has ended its card stays until dismissed; the Processing
// tab's History line and its Undo must stay in reach above it.
class FinishedScanColumn : public gui::testing::RollWindow {
 protected:
  FinishedScanColumn() : RollWindow(3, [](RollSession& roll) { roll.selected = {2}; }) {
    ScanSlot slot;
    slot.roll_id = 1;
    slot.roll_folder = edit_.folder;
    slot.finalised = true;
    slot.finished_at = std::chrono::steady_clock::now();
    state().running.scans.push_back(std::move(slot));
  }
};

TEST_F(FinishedScanColumn, TheCardLeavesTheHistoryLineAndUndoInReach) {
  ASSERT_TRUE(rotate_selected_frames(roll(), 1).ok());
  ASSERT_EQ(edit_.written().frames.at(1).rotation, 1u);

  ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover text anywhere
  for (int i = 0; i < 6; ++i) ui_.frame();
  ASSERT_TRUE(ui_.widgets().find("×").has_value()) << "the finished card is drawn";
  const auto undo = ui_.widgets().find(history_undo_tooltip);
  ASSERT_TRUE(undo.has_value());
  EXPECT_TRUE(undo->enabled);
  const auto shown = gui::testing::shown_rect(*undo);
  ASSERT_TRUE(shown.has_value()) << "Undo shows";
  EXPECT_FLOAT_EQ(shown->max.y - shown->min.y, undo->max.y - undo->min.y) << "all of it";
  const float side_x = ImGui::GetMainViewport()->WorkSize.x - side_panel_width;
  const std::vector<std::string> over = gui::testing::overlapping_widgets(ui_.widgets().widgets(), side_x);
  EXPECT_TRUE(over.empty()) << ::testing::PrintToString(over);

  ASSERT_TRUE(ui_.click(history_undo_tooltip));
  EXPECT_EQ(roll().quarter_turns.count(2), 0u) << "the click reached Undo";
  EXPECT_EQ(edit_.written().frames.at(1).rotation, 0u) << "and the undone turn is written";
}

// On the screens photographers have, with a scan's card at the column's
// foot (a scan of another roll running, or one finished), nothing of the
// Processing tab lies under another of its widgets, and the tab area, which
// scrolls over the History, ends in a rule with room around it: a row its
// scrolling cuts (the Profile row) never lies against the History's heading.
TEST(SidePanelColumn, WithACardNothingStandsOverAnotherOnCommonScreens) {
  const struct {
    ImVec2 screen;
    bool running;
  } cases[] = {{{1920, 1200}, true}, {{1920, 1200}, false}, {{1366, 768}, true}, {{1366, 768}, false}};
  for (const auto& c : cases) {
    const std::string what = fmt::format("{:.0f} x {:.0f}, {} card", c.screen.x, c.screen.y,
                                         c.running ? "a running scan's" : "a finished scan's");
    EditRoll edit(3);
    edit.roll.selected = {2};
    gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs());
    AppState& state = ui.state();
    state.rolls.push_back(std::move(edit.roll));
    state.current_roll = 1;
    state.main_tab = MainTab::Processing;
    ScanSlot slot;
    slot.roll_id = c.running ? 2 : 1;  // a running scan writes another roll: this one stays open to grading
    slot.roll_folder = edit.folder;
    if (c.running) {
      slot.active_scan.emplace();
    } else {
      slot.finalised = true;
      slot.finished_at = std::chrono::steady_clock::now();
    }
    state.running.scans.push_back(std::move(slot));
    ImGui::GetIO().DisplaySize = c.screen;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover text anywhere
    for (int i = 0; i < 8; ++i) ui.frame();
    ASSERT_TRUE(ui.widgets().find("History")) << what;
    ASSERT_TRUE(ui.widgets().find("Profile")) << what;
    const float side_x = ImGui::GetMainViewport()->WorkSize.x - side_panel_width;
    const std::vector<std::string> over = gui::testing::overlapping_widgets(ui.widgets().widgets(), side_x);
    EXPECT_TRUE(over.empty()) << what << ": " << ::testing::PrintToString(over);

    const ImGuiWindow* side = ImGui::FindWindowByName("##side");
    ASSERT_NE(side, nullptr);
    float tab_bottom = -1;
    for (const ImGuiWindow* w : side->DC.ChildWindows)
      if (std::string_view(w->Name).find("##side_tab") != std::string_view::npos) tab_bottom = w->Pos.y + w->Size.y;
    ASSERT_GT(tab_bottom, 0) << what;
    const float heading = ui.widgets().find("History")->min.y;
    EXPECT_GE(heading - tab_bottom, 8.0f) << what << ": room between the tab area and the History";
    const ImU32 rule = ImGui::GetColorU32(ImGuiCol_Separator);
    ui::RecordedWidget between;
    between.min = ImVec2(side_x, tab_bottom);
    between.max = ImVec2(side_x + side_panel_width, heading);
    // Lines are drawn from the font atlas's line texture, fills from its white pixel: either counts.
    EXPECT_TRUE(gui::testing::fill_colours_inside(between).contains(rule) ||
                gui::testing::glyph_colours_inside(between).contains(rule))
        << what << ": a rule ends the tab area";
  }
}

TEST(SidePanelTabs, AScanWritingTheRollLocksProcessingAndExport) {
  EditRoll edit(1);
  gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs());
  AppState& state = ui.state();
  state.rolls.push_back(std::move(edit.roll));
  state.current_roll = 1;
  ScanSlot slot;
  slot.roll_id = 1;
  slot.active_scan.emplace();
  state.running.scans.push_back(std::move(slot));
  ui.settle();
  for (const char* label : {"⚙ Processing", "⬆ Export"}) {
    const auto tab = ui.widgets().find(label);
    ASSERT_TRUE(tab.has_value()) << label;
    EXPECT_FALSE(tab->enabled) << label;
    EXPECT_EQ(tab->tooltip, tab_locked_text) << label;
  }
  EXPECT_TRUE(ui.click("⚙ Processing"));
  EXPECT_EQ(state.main_tab, MainTab::Scan);
  state.running.scans.front().active_scan.reset();
  ASSERT_TRUE(ui.click("⚙ Processing"));
  EXPECT_EQ(state.main_tab, MainTab::Processing) << "unlocked once the capture ended";
}

}  // namespace
}  // namespace ostrel::gui
