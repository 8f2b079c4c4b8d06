// Removing frames and bringing them back: one undo step that returns the
// frames with every edit and takes their centres off the record's deleted
// frames, by Ctrl+Z and by the History's Undo; Delete takes the History's
// rows only while the History holds the focus.
#include "gui/app/keyboard_shortcuts.h"
#include "gui/processing/inspector_view.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Frame 2 (centre 1550) graded by hand, turned and named, with a heal on it;
// frame 3 (centre 2550) mirrored.
void edit_frames(RollSession& roll) {
  roll.frame_length_px = 900.0f;
  // The first value is the c and the fourth the d that the undo test reads back; the two history
  // entries below carry the same numbers.
  roll.frame_corrections[2] = Correction{0.5f, 0, 0, -2.0f, 1.0f};
  // The leading 4 and 5 identify the entries: the History test expects row 4 to be selected after
  // a click on the density.
  roll.frame_ops[2] = {FrameOp{4, false, DensityEdit{-2.0f}}, FrameOp{5, false, CyanEdit{0.5f}}};
  roll.frame_levels[2].channels[0].black = 40.0f;
  roll.colour_edited.insert(2);
  roll.quarter_turns[2] = 1;
  roll.turned_by_hand.insert(2);
  roll.frame_names[2] = "harbour";
  roll.mirrors[3] = {true, false};
  // At 1500 the spot falls inside frame 2, which covers 1550 ± 450, so 1100 to 2000.
  roll.session.heal_spots = {Spot{1500, 10, 6, 3, 0, 6, false}};
}

// Keeps the record's order, so comparing two results also checks that the frames stand in the same
// sequence.
std::vector<float> centres_of(const SessionJson& record) {
  std::vector<float> centres;
  for (const FrameSnap& f : record.frames) centres.push_back(f.center_x);
  return centres;
}

TEST(FrameRemoval, UndoBringsTheFramesBackWithTheirEditsAndRedoRemovesThemAgain) {
  EditRoll r(4);
  edit_frames(r.roll);
  // Saved before the removal, because the comparisons below use the written record and not the
  // roll in memory.
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  const SessionJson before = r.written();
  ASSERT_EQ(before.frames.size(), 4u) << "the record holds every frame";
  // These are frame numbers, counted from 1, while the record's list is indexed from 0: frame 2 is
  // frames[1] below.
  r.roll.selected = {2, 3};
  ASSERT_TRUE(delete_selected_frames(r.roll).ok());
  ASSERT_EQ(centres_of(r.written()), (std::vector<float>{550.0f, 3550.0f}));
  // The record remembers removed frames by centre, not by number. Undo has to clear these again,
  // or a later detection would go on leaving the frames out.
  EXPECT_EQ(r.written().deleted_frames, (std::vector<float>{1550.0f, 2550.0f}));
  EXPECT_EQ(r.roll.undo_stack.size(), 1u) << "the removal is one step";

  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  const SessionJson back = r.written();
  EXPECT_EQ(centres_of(back), centres_of(before)) << "in their places on the roll";
  EXPECT_TRUE(back.deleted_frames.empty()) << "finding the frames again finds them";
  // Stops the test here if a frame is lacking, since the lines below index the list.
  ASSERT_EQ(back.frames.size(), 4u);
  const FrameSnap& two = back.frames[1];
  EXPECT_EQ(two.name, "harbour");
  EXPECT_EQ(two.rotation, 1u);
  EXPECT_TRUE(two.orientation_manual);
  EXPECT_FLOAT_EQ(two.correction.d, -2.0f);
  EXPECT_FLOAT_EQ(two.correction.c, 0.5f);
  EXPECT_FLOAT_EQ(two.master.black, 40.0f) << "its own levels";
  EXPECT_TRUE(two.colour_edited);
  EXPECT_EQ(two.elements, before.frames[1].elements) << "its history";
  EXPECT_TRUE(back.frames[2].flip_h);
  EXPECT_EQ(back.heal_spots, before.heal_spots) << "the heal on it";

  ASSERT_TRUE(redo_edit_and_save(r.roll).ok());
  EXPECT_EQ(centres_of(r.written()), (std::vector<float>{550.0f, 3550.0f}));
  EXPECT_EQ(r.written().deleted_frames, (std::vector<float>{1550.0f, 2550.0f}));
  // A second undo shows that the redo kept the edits in the step, so the pair can be repeated.
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(centres_of(r.written()), centres_of(before)) << "and back once more";
}

TEST(FrameRemoval, UndoLeavesAFrameMovedSinceWhereItWasMoved) {
  EditRoll r(3);
  r.roll.selected = {3};
  ASSERT_TRUE(delete_selected_frames(r.roll).ok());
  // Frame 1 goes from 550 to 575. The undo must add frame 3 back to the present list; putting the
  // whole earlier list back would return frame 1 to 550.
  r.roll.frames[0].center_x += 25.0f;  // moved by hand: no step of its own
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_EQ(centres_of(r.written()), (std::vector<float>{575.0f, 1550.0f, 2550.0f}));
}

class FrameRemovalKeys : public testing::RollWindow {
 protected:
  FrameRemovalKeys() : RollWindow(3, edit_frames) {}
  size_t frame_count() { return roll().frames.size(); }
  template <typename Edit>
  bool has_edit(uint32_t frame) {
    // Uses find because operator[] would add an empty history for a frame that has none.
    const auto ops = roll().frame_ops.find(frame);
    return ops != roll().frame_ops.end() && std::any_of(ops->second.begin(), ops->second.end(), [](const FrameOp& op) {
             return std::holds_alternative<Edit>(op.set);
           });
  }
};

TEST_F(FrameRemovalKeys, DeleteRemovesTheFrameAndCtrlZOrTheHistorysUndoBringsItBack) {
  roll().selected = {2};
  ui_.settle();
  press({GLFW_KEY_DELETE});
  ASSERT_EQ(frame_count(), 2u);
  EXPECT_EQ(edit_.written().deleted_frames, (std::vector<float>{1550.0f}));
  press({GLFW_KEY_Z}, true);
  ASSERT_EQ(frame_count(), 3u) << "Ctrl+Z";
  EXPECT_EQ(roll().frame_names.at(2), "harbour");
  EXPECT_TRUE(edit_.written().deleted_frames.empty());

  // Selected afresh, so the second removal does not depend on what the undo left selected.
  roll().selected = {2};
  press({GLFW_KEY_BACKSPACE});
  ASSERT_EQ(frame_count(), 2u);
  ASSERT_TRUE(ui_.click(history_undo_tooltip));
  ASSERT_EQ(frame_count(), 3u) << "the History's Undo";
  EXPECT_EQ(roll().quarter_turns.at(2), 1u);
  EXPECT_TRUE(edit_.written().deleted_frames.empty());
}

TEST_F(FrameRemovalKeys, DeleteTakesTheHistorysRowsOnlyWhileTheHistoryHoldsTheFocus) {
  roll().selected = {2};
  ui_.settle();
  // The label holds the true minus sign U+2212, not a hyphen, and has to match the row's text
  // exactly.
  ASSERT_TRUE(click_with("Density \u22122.0", false, false));
  // Has to hold before the key press: frame 2 is still selected as well, so both a row and a frame
  // are there for Delete to take, and the focus decides.
  ASSERT_EQ(roll().inspector_row_selection, (std::vector<InspectorRowId>{{inspector_row_edit, 4}}));
  press({GLFW_KEY_DELETE});
  EXPECT_EQ(frame_count(), 3u) << "the History holds the focus: no frame goes";
  EXPECT_FALSE(has_edit<DensityEdit>(2)) << "the density went";
  EXPECT_TRUE(has_edit<CyanEdit>(2)) << "the cyan stayed";

  // A row ticked again, then the focus goes to the grid: Delete is the frame's.
  ASSERT_TRUE(click_with("Cyan +0.5", false, false));
  // With a row still selected here, the frame's removal below shows that the focus decides and not
  // an empty row selection.
  ASSERT_FALSE(roll().inspector_row_selection.empty());
  ASSERT_TRUE(click_with("cell 1", false, false));
  // The click on cell 1 was for the focus; it can change the selection too, so frame 2 is chosen
  // again after it.
  roll().selected = {2};
  press({GLFW_KEY_DELETE});
  EXPECT_EQ(frame_count(), 2u) << "the frame went, not the row";
  // Takes back only the latest step, the frame's removal. The density deleted earlier was a step
  // before that and stays gone.
  press({GLFW_KEY_Z}, true);
  ASSERT_EQ(frame_count(), 3u);
  EXPECT_TRUE(has_edit<CyanEdit>(2)) << "its edits came back with it";
  EXPECT_FALSE(has_edit<DensityEdit>(2));
}

}  // namespace
}  // namespace ostrel::gui
