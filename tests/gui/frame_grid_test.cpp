// The frame grid: its layout, the cell size under Ctrl+wheel, the clicks
// and the suggested-turn badge, through the model and the window's update.
#include "gui/frame_view/frame_grid.h"
#include "edit_roll.h"
#include "gui/frame_view/frame_grid_view.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <filesystem>
#include <set>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;

TEST(FrameGridLayout, ColumnsSpacingAndHeightFollowTheWidthAndTheCount) {
  struct Case {
    float available;
    float cell;
    size_t count;
    uint64_t columns;
    float spacing;
    uint64_t rows;
  };
  for (const Case& c : {
           Case{1000, 160, 36, 6, 8, 6},     // floor(1008 / 168) = 6, (1000 − 960) / 5 = 8
           Case{1000, 160, 3, 3, 260, 1},    // capped at the count, spread apart
           Case{1000, 160, 1, 1, 0, 1},      // one frame: spacing 0
           Case{50, 80, 5, 1, 0, 5},         // nothing fits: one column
           Case{1100, 100, 0, 1, 0, 0},      // no frames
           Case{1003, 160, 36, 6, 8.6f, 6},  // the spacing takes the remainder
       }) {
    const GridLayout g = grid_layout(c.available, c.cell, c.count);
    EXPECT_EQ(g.columns, c.columns) << c.available << " " << c.count;
    EXPECT_FLOAT_EQ(g.spacing, c.spacing) << c.available << " " << c.count;
    EXPECT_EQ(g.rows, c.rows);
    const float r = static_cast<float>(c.rows);
    EXPECT_FLOAT_EQ(g.height, r * (c.cell + 18) + std::max(r - 1, 0.0f) * 8);
  }
  const GridLayout g = grid_layout(1000, 160, 36);
  EXPECT_FLOAT_EQ(grid_cell_origin(g, 7).x, 168);
  EXPECT_FLOAT_EQ(grid_cell_origin(g, 7).y, 186);
}

TEST(FrameGridLayout, ZoomKeepsTheCellBetween80AndTheWidestPreview) {
  struct Case {
    float size;
    float factor;
    float widest;
    float after;
  };
  for (const Case& c : {Case{160, 10, 360, 360}, Case{160, 0.01f, 360, 80}, Case{160, 1.1f, 360, 176},
                        Case{160, 2, 50, 80}, Case{160, 1, 50, 160}}) {
    EditRoll r(1);
    r.roll.grid_cell_size = c.size;
    zoom_grid_cells(r.roll, c.factor, c.widest);
    EXPECT_FLOAT_EQ(r.roll.grid_cell_size, c.after) << c.factor << " " << c.widest;
  }
  EditRoll r(1);
  r.roll.grid_cell_size = 300;
  EXPECT_FLOAT_EQ(shown_cell_size(r.roll, 120), 120) << "shown no wider than the widest preview";
  EXPECT_FLOAT_EQ(widest_preview(r.roll), 360) << "without previews";
}

TEST(FrameGridBadge, TheBadgeNamesTheTurnStillNeeded) {
  EditRoll r(1);
  r.roll.orientation_results[1] = OrientationDetection{{}, 0.87f, 1};
  EXPECT_EQ(suggested_turn(r.roll, 1), 1);
  EXPECT_EQ(badge_hover(1, 0.87f), "Suggested: rotate 90° clockwise (87%), click to apply");
  EXPECT_EQ(badge_hover(2, 0.5f), "Suggested: rotate 180° (50%), click to apply");
  EXPECT_EQ(badge_hover(3, 0.994f), "Suggested: rotate 90° anticlockwise (99%), click to apply");
  EXPECT_EQ(badge_text(2), "180°");
  EXPECT_EQ(badge_text(3), "90°");
  r.roll.quarter_turns[1] = 3;
  EXPECT_EQ(suggested_turn(r.roll, 1), 2) << "(1 − 3) mod 4";
  r.roll.quarter_turns[1] = 1;
  EXPECT_EQ(suggested_turn(r.roll, 1), 0) << "turned to the detected class: no badge";
}

// The grid in the window's update, on the Processing tab.
class FrameGridWindow : public gui::testing::RollWindow {
 protected:
  FrameGridWindow() : RollWindow(4, [](RollSession& roll) { roll.grid_cell_size = 160; }) {}
};

TEST_F(FrameGridWindow, ClicksFollowTheSelectionRules) {
  ASSERT_TRUE(click_with("cell 2", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2}));
  ASSERT_TRUE(click_with("cell 4", false, true));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2, 4})) << "Ctrl adds";
  ASSERT_TRUE(click_with("cell 2", false, true));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{4})) << "Ctrl removes";
  EXPECT_EQ(roll().last_clicked, 2u);
  ASSERT_TRUE(click_with("cell 1", true, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2})) << "Shift runs from the anchor (2)";
  ASSERT_TRUE(click_with("cell 3", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{3}));

  // Empty space under the cells clears the selection.
  const auto cell = ui_.widgets().find("cell 1");
  ASSERT_TRUE(cell.has_value());
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(cell->min.x + 10, cell->max.y + 200);
  ui_.frame();
  io.MouseDown[0] = true;
  ui_.frame();
  io.MouseDown[0] = false;
  ui_.frame();
  EXPECT_TRUE(roll().selected.empty());
  EXPECT_FALSE(roll().selection_anchor.has_value());
  EXPECT_FALSE(roll().last_clicked.has_value());
}

TEST_F(FrameGridWindow, ADoubleClickOpensTheFrame) {
  ASSERT_TRUE(ui_.click("cell 3"));
  EXPECT_FALSE(roll().opened_frame.has_value());
  roll().focus_zoom = 2.5f;
  ASSERT_TRUE(ui_.click("cell 3"));
  EXPECT_EQ(roll().opened_frame, 3u);
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{3}));
  EXPECT_FLOAT_EQ(roll().focus_zoom, 1.0f) << "opened as Enter opens it";
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("cell 3").has_value()) << "the grid gives way to the opened frame";
}

TEST_F(FrameGridWindow, CtrlWheelResizesTheCells) {
  ui_.settle();
  const float before = ui_.widgets().find("cell 1")->max.x - ui_.widgets().find("cell 1")->min.x;
  EXPECT_FLOAT_EQ(before, 160);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(300, 300);
  io.KeyCtrl = true;
  io.MouseWheel = 1.0f;
  ui_.frame();
  io.MouseWheel = 0.0f;
  io.KeyCtrl = false;
  ui_.settle();
  EXPECT_FLOAT_EQ(roll().grid_cell_size, 176);
  const auto cell = ui_.widgets().find("cell 1");
  EXPECT_FLOAT_EQ(cell->max.x - cell->min.x, 176);
}

TEST_F(FrameGridWindow, TheBadgeTurnsTheFrameAsOneUndoStep) {
  roll().orientation_results[2] = OrientationDetection{{}, 0.87f, 1};
  roll().selected = {4};
  ui_.settle();
  const auto badge = ui_.widgets().find("badge 2");
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->tooltip, "Suggested: rotate 90° clockwise (87%), click to apply");
  EXPECT_FALSE(ui_.widgets().find("badge 1").has_value()) << "no detection, no badge";
  ASSERT_TRUE(ui_.click("badge 2"));
  EXPECT_EQ(roll().quarter_turns.at(2), 1);
  EXPECT_TRUE(roll().turned_by_hand.contains(2));
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_FALSE(roll().selected.contains(2)) << "a badge click is no cell click";
  EXPECT_TRUE(roll().selected.empty()) << "as on empty space, the selection is cleared";
  EXPECT_EQ(edit_.written().frames.at(1).rotation, 1) << edit_.written_text();
  EXPECT_TRUE(edit_.written().frames.at(1).orientation_manual);
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("badge 2").has_value());
}

TEST_F(FrameGridWindow, AnOpenFrameMissingFromTheListIsClosedAndTheGridShows) {
  roll().opened_frame = 9;  // the roll has frames 1 to 4
  ui_.settle();
  EXPECT_FALSE(roll().opened_frame.has_value());
  EXPECT_TRUE(ui_.widgets().find("cell 1").has_value());
  roll().opened_frame = 2;
  ui_.settle();
  EXPECT_EQ(roll().opened_frame, 2u) << "a listed frame stays open";
  EXPECT_FALSE(ui_.widgets().find("cell 1").has_value());
}

TEST_F(FrameGridWindow, ANameIsTypedUnderItsCellAndSavedAsTyped) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  ASSERT_TRUE(ui_.click("frame_name 2"));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2})) << "a click on the name is a click on its cell";
  for (int i = 0; i < 3 && !io.WantTextInput; ++i) ui_.frame();
  ASSERT_TRUE(io.WantTextInput) << "the field takes the typing";

  io.AddInputCharactersUTF8("  ");
  ui_.frame();
  EXPECT_EQ(roll().frame_names.at(2), "  ") << "spaces alone are a name, stored as typed";
  io.AddInputCharactersUTF8("{0} %s");
  ui_.frame();
  EXPECT_EQ(roll().frame_names.at(2), "  {0} %s");
  EXPECT_EQ(edit_.written().frames.at(1).name, "  {0} %s") << "saved as it is typed";

  // Backspace edits the name; it does not remove the selected frame.
  for (int i = 0; i < 8; ++i) {
    io.KeysDown[GLFW_KEY_BACKSPACE] = true;
    ui_.frame();
    io.KeysDown[GLFW_KEY_BACKSPACE] = false;
    ui_.frame();
  }
  EXPECT_EQ(roll().frame_names.count(2), 0u) << "an emptied name is taken away";
  EXPECT_EQ(roll().frames.size(), 4u);
  EXPECT_EQ(edit_.written().frames.at(1).name, "");
  EXPECT_EQ(roll().undo_stack.size(), 0u) << "naming is no edit of the picture";

  // Clicking another cell while typing selects it and ends the typing.
  ASSERT_TRUE(click_with("cell 4", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{4}));
  EXPECT_FALSE(io.WantTextInput);
}

// A click on a cell leaves the keys to the window: Ctrl+Z then undoes the
// last edit, read back from the record on disk. Only a name field the
// photographer clicked keeps them.
TEST_F(FrameGridWindow, CtrlZRightAfterAClickOnACellUndoesTheLastEdit) {
  const ImGuiIO& io = ImGui::GetIO();
  const auto ctrl_z = [&] { ctrl_key(GLFW_KEY_Z); };
  const auto density = [&] { return edit_.written().frames.at(0).correction.d; };
  ASSERT_TRUE(click_with("cell 1", false, false));
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_FLOAT_EQ(density(), 1.0f) << "the change is written";
  ASSERT_TRUE(click_with("cell 1", false, false));
  EXPECT_FALSE(io.WantTextInput) << "no field keeps the keys after a click on the cell";
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 0.0f) << "Ctrl+Z took the change back in session.json";

  // Straight after the button, too.
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_FLOAT_EQ(density(), 1.0f);
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 0.0f) << "Ctrl+Z after the + button";

  // Typing in a name the photographer clicked keeps the keys.
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_TRUE(click_with("frame_name 1", false, false));
  ASSERT_TRUE(io.WantTextInput);
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 1.0f) << "the field took Ctrl+Z";
}

TEST(FrameGridRenames, AnEmptyTextTakesTheNameAwayAndUnlistedFramesAreLeftAlone) {
  EditRoll r(3);
  r.roll.frame_names[1] = "Pier";
  ASSERT_TRUE(apply_frame_renames(r.roll, {{1, ""}, {3, "Lighthouse"}, {9, "nowhere"}}).ok());
  EXPECT_EQ(r.roll.frame_names.count(1), 0u);
  EXPECT_EQ(r.roll.frame_names.at(3), "Lighthouse");
  EXPECT_EQ(r.roll.frame_names.count(9), 0u) << "not a frame of the roll";
  const SessionJson written = r.written();
  EXPECT_EQ(written.frames[0].name, "");
  EXPECT_EQ(written.frames[2].name, "Lighthouse");

  std::filesystem::remove(r.folder / "session.json");
  ASSERT_TRUE(apply_frame_renames(r.roll, {{9, "nowhere"}}).ok());
  EXPECT_FALSE(r.saved()) << "nothing changed, nothing written";
}

}  // namespace
}  // namespace ostrel::gui
