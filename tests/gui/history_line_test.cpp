// The History line's Undo and Redo stay where they are while the History
// lists more rows, so that a second click at the same place undoes again.
#include "gui/processing/inspector_view.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;

class HistoryLine : public testing::RollWindow {
 protected:
  HistoryLine() : RollWindow(3, [](RollSession&) {}) {}

  // Where the widget of that label is drawn now, with the pointer away.
  ui::RecordedWidget placed(std::string_view label) {
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ui_.settle();
    auto w = ui_.widgets().find(label);
    EXPECT_TRUE(w.has_value()) << label;
    return w.value_or(ui::RecordedWidget{});
  }
  // A press and release at a point, then time for the next not to be taken
  // as a double click.
  void click_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
    for (int i = 0; i < 30; ++i) ui_.frame();
  }
};

TEST_F(HistoryLine, UndoAndRedoStayPutAsRowsAreAddedAndASecondClickThereUndoesAgain) {
  roll().selected = {1};
  const ui::RecordedWidget undo = placed(nothing_to_undo);
  const ui::RecordedWidget redo = placed(nothing_to_redo);

  // Four grade edits, far enough apart in time to be four steps and four rows.
  for (const int key : {GLFW_KEY_D, GLFW_KEY_C, GLFW_KEY_M, GLFW_KEY_Y}) {
    press({key});
    edit_.advance(1s);
  }
  ASSERT_EQ(roll().undo_stack.size(), 4u);
  ASSERT_TRUE(ui_.widgets().find("Yellow +0.1").has_value()) << "the History lists the edits";
  const ui::RecordedWidget undo_after = placed(history_undo_tooltip);
  const ui::RecordedWidget redo_after = placed(nothing_to_redo);
  // Within the half point by which the side panel's split settles.
  EXPECT_NEAR(undo_after.min.y, undo.min.y, 1.0f);
  EXPECT_NEAR(undo_after.min.x, undo.min.x, 1.0f);
  EXPECT_NEAR(redo_after.min.y, redo.min.y, 1.0f);

  const ImVec2 at((undo.min.x + undo.max.x) / 2, (undo.min.y + undo.max.y) / 2);
  click_at(at);
  EXPECT_FLOAT_EQ(roll().frame_corrections.at(1).y, 0.0f) << "the first click undid the yellow";
  EXPECT_FLOAT_EQ(roll().frame_corrections.at(1).m, 0.1f);
  click_at(at);
  EXPECT_FLOAT_EQ(roll().frame_corrections.at(1).m, 0.0f) << "the second, at the same place, the magenta";
  EXPECT_TRUE(roll().inspector_row_selection.empty()) << "no row was selected";
}

}  // namespace
}  // namespace ostrel::gui
