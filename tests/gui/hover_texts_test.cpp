// Hover texts: none covers an open dialog that asks for an answer (the
// dialog's own items keep theirs), and a long one wraps inside the window.
#include "gui/export/name_tokens.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "headless_ui.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using gui::testing::HeadlessUi;

constexpr const char* behind_hover = "What the button behind does";
constexpr const char* inside_hover = "What the dialog's button does";

enum class Dialog { none, window, modal };

// A pane with a button at `pane_x`, and the dialog of the case beside it.
struct HoverHarness {
  Dialog dialog = Dialog::none;
  float pane_x = 0.0f;
  std::string behind_text = behind_hover;
  HeadlessUi ui{gui::testing::scannerless_inputs(), [this](AppState&) {
                  ImGui::SetNextWindowPos(ImVec2(pane_x, 0));
                  ImGui::SetNextWindowSize(ImVec2(300, 200));
                  ImGui::Begin("pane");
                  ui::button("Behind", ImVec2(0, 0), true, behind_text.c_str());
                  ImGui::End();
                  if (dialog == Dialog::window) {
                    ImGui::SetNextWindowPos(ImVec2(600, 300));
                    ImGui::Begin("a dialog");
                    ui::mark_dialog_window();
                    ui::button("Inside", ImVec2(0, 0), true, inside_hover);
                    ImGui::End();
                  } else if (dialog == Dialog::modal && begin_modal("a modal")) {
                    ui::button("Inside", ImVec2(0, 0), true, inside_hover);
                    ImGui::EndPopup();
                  }
                }};
};

TEST(HoverTexts, NoneCoversAnOpenDialog) {
  struct Case {
    Dialog dialog;
    const char* hovered;
    const char* shown;  // null: no hover text
  };
  const Case cases[] = {
      {Dialog::none, "Behind", behind_hover},
      {Dialog::window, "Behind", nullptr},
      {Dialog::window, "Inside", inside_hover},
      {Dialog::modal, "Inside", inside_hover},
  };
  for (const Case& c : cases) {
    HoverHarness h;
    h.dialog = c.dialog;
    ASSERT_TRUE(h.ui.hover(c.hovered)) << c.hovered;
    for (const char* text : {behind_hover, inside_hover}) {
      const bool expected = c.shown != nullptr && std::string(c.shown) == text;
      EXPECT_EQ(h.ui.widgets().find(text).has_value(), expected)
          << "dialog " << static_cast<int>(c.dialog) << ", over " << c.hovered << ": " << text;
    }
  }
}

TEST(HoverTexts, ALongOneWrapsInsideTheWindow) {
  HoverHarness h;
  h.pane_x = 1150.0f;  // the window is 1500 wide
  h.behind_text.clear();
  for (int i = 0; i < 40; ++i) h.behind_text += "a long explanation ";
  ASSERT_TRUE(h.ui.hover("Behind"));
  const auto shown = h.ui.widgets().find(h.behind_text);
  ASSERT_TRUE(shown.has_value());
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_GE(shown->min.x, 0.0f);
  EXPECT_LE(shown->max.x, display.x);
  EXPECT_LE(shown->max.y, display.y);
  EXPECT_GT(shown->max.y - shown->min.y, 3 * ImGui::GetTextLineHeight()) << "wrapped onto lines";
}

bool overlaps(const ui::RecordedWidget& a, const ui::RecordedWidget& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// A hover text opens beside what it explains: never over its own line nor
// over the control under it (the next one a photographer reaches for),
// wherever the pane stands; beside the item, so over neither neighbour,
// wherever one side has room.
TEST(HoverTexts, OneOpensBesideItsItemNeverOverItNorTheNextControl) {
  constexpr const char* explained = "What the middle control does, in a sentence of some length.";
  struct Case {
    float pane_x, pane_width;
    bool beside;  // room on one side of the item
  };
  const Case cases[] = {
      {1500.0f - 510.0f, 510.0f, true},  // the side panel at the window's right edge
      {0.0f, 300.0f, true},              // a pane at the left edge
      {0.0f, 1500.0f, false},            // a pane as wide as the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pane_x);
    HeadlessUi ui{gui::testing::scannerless_inputs(), [&c](AppState&) {
                    ImGui::SetNextWindowPos(ImVec2(c.pane_x, 300));
                    ImGui::SetNextWindowSize(ImVec2(c.pane_width, 300));
                    ImGui::Begin("pane");
                    const ImVec2 wide(ImGui::GetContentRegionAvail().x, 0);
                    ui::button("Above", wide);
                    ui::button("Middle", wide, true, explained);
                    ui::button("Below", wide);
                    ImGui::End();
                  }};
    ASSERT_TRUE(ui.hover("Middle"));
    const auto text = ui.widgets().find(explained);
    ASSERT_TRUE(text.has_value()) << "the hover text shows";
    for (const char* control : {"Middle", "Below", "Above"}) {
      if (!c.beside && std::string_view(control) == "Above") continue;
      const auto w = ui.widgets().find(control);
      ASSERT_TRUE(w.has_value()) << control;
      EXPECT_FALSE(overlaps(*text, *w)) << "the hover text covers " << control;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    EXPECT_GE(text->min.x, 0.0f);
    EXPECT_LE(text->max.x, display.x);
  }
}

// A click puts the item's hover text away while the pointer stays on it:
// what the click brings (a result line under the button) shows; the text
// comes back once the pointer has left and returned.
TEST(HoverTexts, AClickPutsTheTextAwayUntilThePointerLeaves) {
  HoverHarness h;
  ASSERT_TRUE(h.ui.hover("Behind"));
  ASSERT_TRUE(h.ui.widgets().find(behind_hover)) << "the hover text shows";
  ASSERT_TRUE(h.ui.click("Behind"));
  for (int i = 0; i < 3; ++i) h.ui.frame();
  EXPECT_FALSE(h.ui.widgets().find(behind_hover)) << "the pointer rests where it clicked";
  ImGui::GetIO().MousePos = ImVec2(-100, -100);
  h.ui.frame();
  ASSERT_TRUE(h.ui.hover("Behind"));
  EXPECT_TRUE(h.ui.widgets().find(behind_hover)) << "back over the button";
}

// The Export tab's token buttons stand several to a row: the hover text of
// each opens clear of every token, on small screens and large.
class TokenHoverTexts : public gui::testing::RollWindow {
 protected:
  TokenHoverTexts() : RollWindow(3, [](RollSession& roll) { roll.selected = {1}; }) {
    state().main_tab = MainTab::Export;
  }
  ~TokenHoverTexts() override { ImGui::GetIO().DisplaySize = ImVec2(1500, 1000); }
};

TEST_F(TokenHoverTexts, NoTokensTextCoversAnotherToken) {
  for (const ImVec2 screen : {ImVec2(1280, 720), ImVec2(1366, 768), ImVec2(1920, 1080)}) {
    ImGui::GetIO().DisplaySize = screen;
    for (const NameToken& token : name_tokens) {
      const std::string label = fmt::format("{{{}}}", token.name);
      SCOPED_TRACE(fmt::format("{:.0f} x {:.0f}, {}", screen.x, screen.y, label));
      ASSERT_TRUE(ui_.hover(label));
      const auto hovered = ui_.widgets().find(label);
      const auto text = ui_.widgets().find(std::string(token.help));
      ASSERT_TRUE(hovered && text) << "the hover text shows";
      std::vector<std::string> covered;
      for (const ui::RecordedWidget& w : ui_.widgets().widgets()) {
        if (!w.label.starts_with("{") || (w.min.x == hovered->min.x && w.min.y == hovered->min.y)) continue;
        if (overlaps(*text, w)) covered.push_back(fmt::format("{} at {:.0f}, {:.0f}", w.label, w.min.x, w.min.y));
      }
      EXPECT_TRUE(covered.empty()) << ::testing::PrintToString(covered);
      EXPECT_FALSE(overlaps(*text, *hovered)) << "the text covers its own token";
    }
  }
}

}  // namespace
}  // namespace ostrel::gui
