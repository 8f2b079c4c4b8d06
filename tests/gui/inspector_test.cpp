// The frame inspector: its rows, the row selection, the actions on the roll
// and the History line, through the model and through the window's update.
#include "edit_roll.h"
#include "gui/processing/inspector_model.h"
#include "gui/processing/inspector_view.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/undo_history_steps.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;

std::vector<std::string> labels(const std::vector<InspectorRowInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

// Frame 2 of three, with a conversion, 12 defects, an automatic turn, a heal
// and two edits. The grade at 1 is switched off: switched on, every save
// would drop it as back at its default.
void fill_frame_two(RollSession& roll) {
  roll.frame_length_px = 900.0f;
  // Only the entries marked true count towards the Dust row: 7 + 5 = 12. The 40 of the third entry
  // would show in the label if an invalid count were ever added.
  roll.defect_counts[2] = {DefectCount{true, 1, 7}, DefectCount{true, 3, 5}, DefectCount{false, 0, 40}};
  roll.quarter_turns[2] = 1;
  // Frame 2 spans 1100..2000 around 1550: one spot inside, one outside.
  roll.session.heal_spots = {Spot{1500, 10, 6, 3, 0, 4, false}, Spot{50, 10, 5, 3, 0, 1, false}};
  // The history follows the frame's values on every save, so the values
  // must be the ones the edits set.
  roll.frame_corrections[2].d = -0.3f;
  roll.frame_corrections[2].contrast = 1.2f;
  // The edits carry the numbers 4 and 7 rather than their positions 0 and 1, so a lookup by
  // position can't pass for one by number. The 4 equals the heal's, which makes the two tie in the
  // list's order.
  roll.frame_ops[2] = {FrameOp{4, false, DensityEdit{-0.3f}}, FrameOp{7, false, GradeEdit{1.2f}}};
}

TEST(InspectorRows, AFrameListsEveryThingDoneToItInOrder) {
  EditRoll r(3);
  fill_frame_two(r.roll);
  const auto rows = build_inspector_rows(r.roll, 2);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Invert levels · roll", "Dust 12", "Auto-turn 90°", "Heal",
                                                    "Density \u22120.3", "Grade 1.20"}))
      << "the heal and the edit with seq 4 list the heal first; the invalid infrared count is left out";
  // The hover text gives the full width, the spot's 6 doubled.
  EXPECT_EQ(rows[3].hover, "A heal 12 px across");
  EXPECT_EQ(rows[3].id, (InspectorRowId{inspector_row_spot, 0}));
  // An edit's row id holds the edit's own number, so it still points at the same edit when others
  // are removed; the position in frame_ops, here 0, would not.
  EXPECT_EQ(rows[4].id, (InspectorRowId{inspector_row_edit, 4}));
  EXPECT_EQ(rows[2].switch_state, RowSwitch::none);
  EXPECT_FALSE(rows[0].removable);
  EXPECT_TRUE(rows[5].removable);
}

TEST(InspectorRows, LabelsFollowTheFilmTheMethodAndTheValues) {
  struct Case {
    std::optional<FilmProcess> process;
    std::optional<ColourMethod> own;
    const char* label;
  };
  // With no film set the label still reads as levels. A method of the frame's own drops the "·
  // roll" ending, and for e6 the label names no method even though the frame has legacy set.
  for (const Case& c :
       {Case{std::nullopt, std::nullopt, "Invert levels · roll"},
        Case{FilmProcess::c41, ColourMethod::legacy, "Invert legacy"},
        Case{FilmProcess::bw, std::nullopt, "Invert · roll"}, Case{FilmProcess::e6, ColourMethod::legacy, "Invert"}}) {
    EditRoll r(1);
    if (c.process) r.roll.session.film = FilmSnapshot{}, r.roll.session.film->process = *c.process;
    if (c.own) r.roll.frame_methods[1] = *c.own;
    EXPECT_EQ(build_inspector_rows(r.roll, 1).at(0).label, c.label);
  }
  EditRoll r(1);
  r.roll.invert = false;
  // A density of 0 still gets a row, signed +0.0, and the turn stored as off keeps its place in
  // the list. TurnEdit counts quarter turns, so 3 reads as 3 × 90 = 270°.
  r.roll.frame_ops[1] = {FrameOp{1, false, DensityEdit{0.0f}}, FrameOp{2, true, TurnEdit{3}},
                         FrameOp{3, false, FlipHEdit{}}};
  const auto rows = build_inspector_rows(r.roll, 1);
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Density +0.0", "Turn 270°", "Flip \u2194"}))
      << "no conversion row on a roll that is not inverted";
  EXPECT_EQ(rows[1].switch_state, RowSwitch::off);
}

TEST(InspectorRows, AHandTurnShowsTheAutomaticRowOnlyWhenTheModelAgreesSurely) {
  // The limit is inclusive: 0.5 still counts as sure and 0.49 does not. The detected 2 quarter
  // turns equal the frame's own 2, so the confidence alone decides.
  for (const auto& [confidence, shown] : {std::pair{0.5f, true}, std::pair{0.49f, false}}) {
    EditRoll r(1);
    // Without the conversion row the list can hold the automatic row alone, so its size tells
    // whether that row is shown.
    r.roll.invert = false;
    r.roll.quarter_turns[1] = 2;
    r.roll.turned_by_hand.insert(1);
    r.roll.orientation_results[1] = OrientationDetection{{}, confidence, 2};
    EXPECT_EQ(build_inspector_rows(r.roll, 1).size(), shown ? 1u : 0u) << confidence;
  }
}

TEST(InspectorSelection, ShiftExtendsFromTheAnchorAndCtrlToggles) {
  EditRoll r(3);
  fill_frame_two(r.roll);
  r.roll.selected = {2};
  const auto rows = build_inspector_rows(r.roll, 2);
  // The selection belongs to one frame. Calling this for frame 2 before the clicks makes the later
  // call for frame 3 a change of frame, which is what empties it.
  keep_inspector_selection(r.roll, 2, rows);
  apply_inspector_click(r.roll, rows, 2, 4, false, false);  // row 5
  EXPECT_EQ(r.roll.panel_request, PanelSection::finetune) << "a plain click on an edit points the screen at its section";
  apply_inspector_click(r.roll, rows, 2, 1, true, false);  // Shift on row 2
  EXPECT_EQ(r.roll.inspector_row_selection,
            (std::vector<InspectorRowId>{rows[1].id, rows[2].id, rows[3].id, rows[4].id}));
  EXPECT_EQ(r.roll.inspector_anchor, rows[4].id) << "the anchor stays";
  apply_inspector_click(r.roll, rows, 2, 2, false, true);  // Ctrl on row 3
  EXPECT_EQ(r.roll.inspector_row_selection, (std::vector<InspectorRowId>{rows[1].id, rows[3].id, rows[4].id}));
  // Ctrl moves the anchor to the clicked row even when the click takes that row out of the
  // selection, so the anchor need not be a selected row.
  EXPECT_EQ(r.roll.inspector_anchor, rows[2].id);
  apply_inspector_click(r.roll, rows, 2, 2, false, true);
  // A row selected again goes to the end, so the selection now reads rows 2, 4, 5, 3. Code that
  // needs list order can't take it from this vector.
  EXPECT_EQ(r.roll.inspector_row_selection.back(), rows[2].id) << "a second Ctrl click selects it again";

  // A plain click on a heal row of a frame that is not open opens it.
  apply_inspector_click(r.roll, rows, 2, 3, false, false);
  EXPECT_EQ(r.roll.opened_frame, 2u);
  EXPECT_TRUE(r.roll.heal_mode);

  keep_inspector_selection(r.roll, 3, build_inspector_rows(r.roll, 3));
  EXPECT_TRUE(r.roll.inspector_row_selection.empty()) << "another frame empties the selection";
  EXPECT_FALSE(r.roll.inspector_anchor.has_value());
}

TEST(InspectorActions, SwitchingAVanishedEditDoesNothingAndRecordsNoStep) {
  EditRoll r(3);
  fill_frame_two(r.roll);
  const auto rows = build_inspector_rows(r.roll, 2);
  r.roll.frame_ops[2].pop_back();  // the grade goes after the list was drawn
  // A missing target is not an error: the action returns ok but leaves the undo stack and the
  // saved session alone, so there is no empty step to undo.
  ASSERT_TRUE(carry_out_inspector_action(r.roll, 2, rows, InspectorSwitch{{inspector_row_edit, 7}, false}).ok());
  EXPECT_TRUE(r.roll.undo_stack.empty());
  EXPECT_FALSE(r.saved());

  ASSERT_TRUE(carry_out_inspector_action(r.roll, 2, rows, InspectorSwitch{{inspector_row_edit, 4}, false}).ok());
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);
  EXPECT_TRUE(r.roll.frame_ops[2][0].off);
  // The frame's entry must outlive the density, because contrast is still 1.2; dropping the entry
  // here would lose the grade too.
  ASSERT_EQ(r.roll.frame_corrections.count(2), 1u) << "the grade stays";
  EXPECT_EQ(r.roll.frame_corrections.at(2).d, 0.0f) << "the density went back to 0";
  EXPECT_TRUE(r.saved());
}

TEST(InspectorActions, SwitchingTheRepairRowSetsEveryKindsRemovalAsOneStep) {
  EditRoll r(3);
  fill_frame_two(r.roll);
  const auto rows = build_inspector_rows(r.roll, 2);
  ASSERT_TRUE(carry_out_inspector_action(r.roll, 2, rows, InspectorSwitch{{inspector_row_repair, 0}, false}).ok());
  ASSERT_EQ(r.roll.defect_options.count(2), 1u);
  for (const DefectOption& o : r.roll.defect_options.at(2)) EXPECT_EQ(o.remove, 0);
  EXPECT_EQ(r.roll.defect_options.at(2)[1].preset, 3) << "the level is kept";
  EXPECT_EQ(build_inspector_rows(r.roll, 2)[1].switch_state, RowSwitch::off);
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);
  ASSERT_TRUE(
      carry_out_inspector_action(r.roll, std::nullopt, rows, InspectorSwitch{{inspector_row_repair, 0}, true}).ok());
  EXPECT_EQ(r.roll.undo_stack.size(), 1u) << "without a frame nothing happens";
}

// The inspector in the window's update, on the Processing tab.
class InspectorWindow : public gui::testing::RollWindow {
 protected:
  InspectorWindow() : RollWindow(3, fill_frame_two) {}

  // A secondary click on the widget, and a frame for its menu to show.
  void right_click(std::string_view label) {
    ui_.settle();
    auto w = ui_.widgets().find(label);
    ASSERT_TRUE(w.has_value()) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
    // Dear ImGui sees the mouse as a state sampled once a frame, so the move, the press and the
    // release each get their own. Set together, press and release would cancel out before a frame
    // saw them.
    ui_.frame();
    io.MouseDown[1] = true;
    ui_.frame();
    io.MouseDown[1] = false;
    ui_.frame();
    // A context menu opens on the button's release, so it takes one more frame before its entries
    // can be found.
    ui_.frame();
  }
};

TEST_F(InspectorWindow, WithoutOneFrameItAsksForOneAndTheHistoryIsDisabled) {
  roll().selected = {1, 2};
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(no_frame_text).has_value());
  const auto undo = ui_.widgets().find(nothing_to_undo);
  const auto redo = ui_.widgets().find(nothing_to_redo);
  ASSERT_TRUE(undo && redo);
  EXPECT_FALSE(undo->enabled);
  EXPECT_FALSE(redo->enabled);
}

TEST_F(InspectorWindow, ClicksSelectRowsAndRemoveSelectedIsOfferedForTwoOrMore) {
  roll().selected = {2};
  // The grid forgets the defect counts of a frame it meets for the first
  // time; once it has, the fixture's counts stand in for counts read from
  // the heat maps.
  ui_.settle();
  fill_frame_two(roll());
  ASSERT_TRUE(ui_.click("Density \u22120.3"));
  EXPECT_EQ(roll().inspector_row_selection, (std::vector<InspectorRowId>{{inspector_row_edit, 4}}));
  right_click("Density \u22120.3");
  EXPECT_TRUE(ui_.widgets().find("Remove").has_value());
  EXPECT_FALSE(ui_.widgets().find("Remove selected").has_value()) << "one row selected";
  // The click that closes the menu is made outside the window, so it hits no row and leaves
  // Density as the anchor for the Shift click below.
  ImGui::GetIO().MousePos = ImVec2(-100, -100);
  ImGui::GetIO().MouseDown[0] = true;  // closes the menu
  ui_.frame();
  ImGui::GetIO().MouseDown[0] = false;
  ui_.frame();

  ImGui::GetIO().KeyShift = true;
  ASSERT_TRUE(ui_.click("Dust 12"));
  ImGui::GetIO().KeyShift = false;
  EXPECT_EQ(roll().inspector_row_selection.size(), 4u) << "rows 2 to 5";
  // A secondary click on a row that is already selected must keep the whole selection, or Remove
  // selected would not be offered here.
  right_click("Density \u22120.3");
  ASSERT_TRUE(ui_.click("Remove selected"));
  EXPECT_EQ(roll().frame_ops.count(2), 1u);
  EXPECT_EQ(roll().frame_ops.at(2).size(), 1u) << "the density went; the grade was not selected";
  EXPECT_TRUE(roll().session.heal_spots.size() == 1u) << "the heal went";
  EXPECT_EQ(roll().undo_stack.size(), 1u) << "one step";
}

TEST_F(InspectorWindow, UndoAfterAFlipWritesTheFrameUnflipped) {
  roll().selected = {1};
  ASSERT_TRUE(flip_selected_frames(roll(), 1).ok());
  EXPECT_NE(edit_.written_text().find("\"flip_h\": true"), std::string::npos) << edit_.written_text();
  ASSERT_TRUE(ui_.click(history_undo_tooltip));
  // Undo takes the frame's entry out of mirrors, yet the saved text still states the value as
  // false instead of leaving the key out.
  EXPECT_EQ(roll().mirrors.count(1), 0u);
  EXPECT_NE(edit_.written_text().find("\"flip_h\": false"), std::string::npos) << edit_.written_text();
  ImGui::GetIO().MousePos = ImVec2(-100, -100);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(history_redo_tooltip)->enabled);
  EXPECT_FALSE(ui_.widgets().find(nothing_to_undo)->enabled);
}

}  // namespace
}  // namespace ostrel::gui
