// The side column on a small screen (1280 × 720) with two finished scans'
// cards at its foot and a frame with ten History rows (density edits, or
// heal spots, which the Dust tools list too): each tab's controls
// can all be reached by scrolling the tab area, the tab row stays whole
// however far it is scrolled, nothing stands over anything else, and the
// finished cards take one line each and name their rolls apart.
#include "gui/app/main_tabs.h"
#include "gui/app/side_panel.h"
#include "gui/processing/inspector_model.h"
#include "gui/scan/run/scan_card_view.h"
#include "roll_window.h"
#include "widget_overlaps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

const ImVec2 small_screen{1280, 720};

enum class HistoryRows { density_edits, heal_spots };

// Ten History rows on frame 1 (columns 100–1000) of the kind asked for.
void add_history_rows(RollSession& roll, HistoryRows kind) {
  // A frame's heals are those within its picture, a frame's length wide.
  if (kind == HistoryRows::heal_spots) roll.frame_length_px = 900.0f;
  for (uint64_t i = 0; i < 10; ++i) {
    if (kind == HistoryRows::density_edits) {
      roll.frame_ops[1].push_back(FrameOp{i + 1, false, DensityEdit{0.05f}});
      continue;
    }
    Spot spot;
    spot.x = 200.0f + 60.0f * static_cast<float>(i);
    spot.y = 300.0f;
    spot.r = 20.0f;
    spot.dx = 40.0f;
    spot.seq = i + 1;
    roll.session.heal_spots.push_back(spot);
  }
  roll.session.edit_seq = 10;
}

class SmallScreenColumn : public gui::testing::RollWindow, public ::testing::WithParamInterface<HistoryRows> {
 protected:
  SmallScreenColumn()
      : RollWindow(3, [](RollSession& roll) {
          roll.selected = {1};
          add_history_rows(roll, GetParam());
        }) {
    // Two rolls scanned a minute ago: this one, and one since closed.
    const auto finished = std::chrono::steady_clock::now() - std::chrono::minutes(1);
    for (uint64_t key : {1u, 2u}) {
      ScanSlot slot;
      slot.key = key;
      slot.roll_id = key;
      slot.name = "000123456789";
      slot.roll_folder = key == 1 ? edit_.folder : edit_.folder.parent_path() / "2026-05-04_Harbour";
      slot.finalised = true;
      slot.started_at = finished - std::chrono::minutes(2);
      slot.finished_at = finished;
      state().running.scans.push_back(std::move(slot));
    }
    ImGui::GetIO().DisplaySize = small_screen;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no hover text anywhere
  }
  ~SmallScreenColumn() override { ImGui::GetIO().DisplaySize = ImVec2(1500, 1000); }

  static float side_x() { return ImGui::GetMainViewport()->WorkSize.x - side_panel_width; }

  static ImGuiWindow* tab_area() {
    const ImGuiWindow* side = ImGui::FindWindowByName("##side");
    if (side == nullptr) return nullptr;
    for (ImGuiWindow* w : side->DC.ChildWindows)
      if (std::string_view(w->Name).find("##side_tab") != std::string_view::npos) return w;
    return nullptr;
  }

  // The column's widgets drawn this frame: the side panel's and the cards'.
  std::vector<ui::RecordedWidget> column_widgets() const {
    std::vector<ui::RecordedWidget> out;
    for (const ui::RecordedWidget& w : ui_.widgets().widgets())
      if (w.min.x >= side_x() - 0.5f) out.push_back(w);
    return out;
  }

  // Whole from top to foot: scrolling moves things up and down only (a
  // selectable's frame reaching into the window's side padding is not cut
  // from reach).
  static bool whole(const ui::RecordedWidget& w) {
    const auto shown = gui::testing::shown_rect(w);
    return shown && shown->max.y - shown->min.y >= w.max.y - w.min.y - 0.5f;
  }

  static std::vector<std::string> tab_row_labels() {
    std::vector<std::string> out;
    for (const TabLabel& t : main_tab_labels) out.push_back(fmt::format("{} {}", t.icon, t.name));
    return out;
  }
};

TEST_P(SmallScreenColumn, EveryControlOfEachTabIsReachedByScrollingAndTheTabRowStays) {
  ASSERT_GE(build_inspector_rows(roll(), 1).size(), 10u) << "the History lists the ten rows";
  for (const MainTab tab : {MainTab::Scan, MainTab::Processing, MainTab::Export}) {
    const std::string what = fmt::format("tab {}", static_cast<int>(tab));
    state().main_tab = tab;
    for (int i = 0; i < 8; ++i) ui_.frame();
    ImGuiWindow* area = tab_area();
    ASSERT_NE(area, nullptr) << what;
    std::set<std::string> drawn;
    std::set<std::string> seen_whole;
    const float step = 0.5f * area->InnerRect.GetHeight();
    ASSERT_GT(step, 20.0f) << what << ": the tab area keeps room";
    for (float y = 0;; y += step) {
      ImGui::SetScrollY(area, std::min(y, area->ScrollMax.y));
      ui_.settle();
      const std::string at = fmt::format("{} scrolled to {:.0f}", what, area->Scroll.y);
      const std::vector<ui::RecordedWidget> widgets = column_widgets();
      for (const ui::RecordedWidget& w : widgets) {
        drawn.insert(w.label);
        if (whole(w)) seen_whole.insert(w.label);
      }
      for (const std::string& label : tab_row_labels()) {
        const auto row = ui_.widgets().find(label);
        ASSERT_TRUE(row.has_value()) << at << ": " << label;
        EXPECT_TRUE(whole(*row)) << at << ": the tab " << label << " shows whole";
      }
      const std::vector<std::string> over = gui::testing::overlapping_widgets(widgets, side_x());
      EXPECT_TRUE(over.empty()) << at << ": " << ::testing::PrintToString(over);
      if (y >= area->ScrollMax.y) break;
    }
    std::vector<std::string> out_of_reach;
    for (const std::string& label : drawn)
      if (!seen_whole.contains(label)) {
        const auto w = ui_.widgets().find(label);
        out_of_reach.push_back(w ? fmt::format("{} at {:.0f}-{:.0f} x {:.0f}-{:.0f} clip {:.0f}-{:.0f} x {:.0f}-{:.0f}",
                                               label, w->min.x, w->max.x, w->min.y, w->max.y, w->clip_min.x,
                                               w->clip_max.x, w->clip_min.y, w->clip_max.y)
                                 : label);
      }
    EXPECT_TRUE(out_of_reach.empty()) << what << ": never seen whole: " << ::testing::PrintToString(out_of_reach);
    ASSERT_TRUE(ui_.widgets().find("History") || tab != MainTab::Processing) << what;
  }
}

TEST_P(SmallScreenColumn, FinishedCardsTakeOneLineEachAndNameTheirRolls) {
  for (int i = 0; i < 8; ++i) ui_.frame();
  const ImGuiWindow* cards = ImGui::FindWindowByName("##scan_cards");
  ASSERT_NE(cards, nullptr);
  // Two lines' worth of buttons, the cards' padding and the window's.
  const float line = ImGui::GetFrameHeightWithSpacing();
  const float folded_height = cards->Size.y;
  EXPECT_LE(folded_height, 2 * (line + 12.0f) + 2 * ImGui::GetStyle().WindowPadding.y)
      << "two finished cards, a line each";
  std::vector<float> dismiss_at;
  for (const ui::RecordedWidget& w : ui_.widgets().widgets())
    if (w.label == "×") dismiss_at.push_back(w.min.x);
  ASSERT_EQ(dismiss_at.size(), 2u) << "each folded card keeps its ×";
  // One card's roll is on screen ("Shown ◀"), the other's not ("Show"):
  // the × stands in the same place on both.
  EXPECT_NEAR(dismiss_at[0], dismiss_at[1], 0.5f);
  const std::string first = scan_card_roll_title(state().running.scans[0], state().library_rolls);
  const std::string second = scan_card_roll_title(state().running.scans[1], state().library_rolls);
  EXPECT_NE(first, second);
  EXPECT_TRUE(ui_.widgets().find(first)) << first;
  EXPECT_TRUE(ui_.widgets().find(second)) << second;
  // A card just finished shows whole, its details on it.
  state().running.scans[1].finished_at = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ui_.frame();
  EXPECT_GT(ImGui::FindWindowByName("##scan_cards")->Size.y, folded_height + line);
}

INSTANTIATE_TEST_SUITE_P(, SmallScreenColumn, ::testing::Values(HistoryRows::density_edits, HistoryRows::heal_spots),
                         [](const ::testing::TestParamInfo<HistoryRows>& info) {
                           return info.param == HistoryRows::density_edits ? "DensityEdits" : "HealSpots";
                         });

}  // namespace
}  // namespace ostrel::gui
