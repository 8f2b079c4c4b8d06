// The turn and mirror row and the Invert and Reset row of the Processing
// tab.
#include "gui/processing/orientation_rows.h"

#include "edit_roll.h"
#include "gui/app/main_tabs.h"
#include "gui/roll/undo_history_steps.h"
#include "headless_ui.h"
#include "roll_window.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <algorithm>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;
using gui::testing::HeadlessUi;

// The roll open on the Processing tab of the whole window.
struct TabHarness {
  // The constructor moves its roll into the window. After that, edit serves to read the written
  // record back, and the live roll is reached through roll().
  EditRoll edit;
  HeadlessUi ui{gui::testing::scannerless_inputs()};
  explicit TabHarness(uint32_t frames, std::set<uint32_t> selected) : edit(frames) {
    edit.roll.selected = std::move(selected);
    ui.state().rolls.push_back(std::move(edit.roll));
    // Counts from one: 1 is the roll that roll() finds at the front of the list.
    ui.state().current_roll = 1;
    ui.state().main_tab = MainTab::Processing;
  }
  // Gives a reference into the window's state, so a test that holds it sees what later clicks
  // change.
  RollSession& roll() { return ui.state().rolls.front(); }
};

// With a selection the hover gives the number of frames; with none it names the whole roll and the
// Scan strip, which is also the reach of the click.
TEST(InvertResetRow, TheResetHoverNamesItsFrames) {
  struct Case {
    std::set<uint32_t> selected;
    const char* hover;
  };
  for (const Case& c : {Case{{1, 3}, "Back to the roll's calibration with no correction for the 2 selected frames"},
                        Case{{},
                             "Back to the roll's calibration with no correction for every frame on the roll and "
                             "the Scan strip"}}) {
    TabHarness t(4, c.selected);
    // The widgets can be looked up once the window has drawn them with this selection.
    t.ui.settle();
    auto reset = t.ui.widgets().find("Reset");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->tooltip, c.hover);
    EXPECT_TRUE(reset->enabled);
  }
}

// An empty selection means the whole roll: the frames' corrections and the roll's own are cleared
// together, saved, and undone as a single step.
TEST(InvertResetRow, ResetWithoutASelectionResetsEveryFrameAndTheRoll) {
  TabHarness t(3, {});
  RollSession& roll = t.roll();
  // The fourth value is d, which the undo at the end has to bring back as 2.
  roll.frame_corrections[2] = Correction{1, 0, 0, 2, 1};
  roll.roll_correction = Correction{0, 0, 0, 3, 1};
  roll.quarter_turns[2] = 1;
  ASSERT_TRUE(t.ui.click("Reset"));
  EXPECT_TRUE(roll.frame_corrections.empty());
  EXPECT_EQ(roll.roll_correction, Correction{});
  EXPECT_EQ(roll.quarter_turns.at(2), 1) << "a reset concerns colour only";
  const SessionJson written = t.edit.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  // The record's list counts from zero while the roll's maps use frame numbers, so index 1 is
  // frame 2.
  EXPECT_EQ(written.frames[1].correction, Correction{});
  ASSERT_TRUE(undo_edit_and_save(roll).ok());
  EXPECT_EQ(roll.frame_corrections.at(2).d, 2.0f) << "one step undoes the reset";
}

// Frame 3 and the roll each carry a different d, 4 and 3, so a reset that reached too far would
// show which one it touched.
TEST(InvertResetRow, ResetOfSelectedFramesLeavesTheOthers) {
  TabHarness t(3, {1});
  RollSession& roll = t.roll();
  roll.frame_corrections[1] = Correction{0, 0, 0, 2, 1};
  roll.frame_corrections[3] = Correction{0, 0, 0, 4, 1};
  roll.roll_correction = Correction{0, 0, 0, 3, 1};
  ASSERT_TRUE(t.ui.click("Reset"));
  // The reset removes the entry instead of storing a neutral correction in its place.
  EXPECT_EQ(roll.frame_corrections.count(1), 0u);
  EXPECT_EQ(roll.frame_corrections.at(3).d, 4.0f);
  EXPECT_EQ(roll.roll_correction.d, 3.0f) << "the roll's own grade stays with a selection";
}

TEST(InvertResetRow, WithInvertOffThereIsNoReset) {
  TabHarness t(2, {1});
  t.roll().invert = false;
  // The switch was set behind the window's back, so the row has to be drawn again before its
  // widgets are looked up.
  t.ui.settle();
  EXPECT_FALSE(t.ui.widgets().find("Reset"));
  EXPECT_TRUE(t.ui.widgets().find("Invert"));
}

// Only frame 1 is selected, yet the switch acts on the whole roll. Colour work made for one
// setting is dropped for both frames, while turns and mirrors stay, in the maps as well as in the
// edit histories.
TEST(InvertResetRow, SwitchingInvertClearsColourKeepsTurnsAndCanBeUndone) {
  TabHarness t(2, {1});
  RollSession& roll = t.roll();
  roll.frame_corrections[1] = Correction{0.5f, 0, 0, 2, 1.2f};
  roll.colour_edited.insert(1);
  roll.frame_levels[1] = identity_levels();
  roll.frame_levels[1].channels[1].black = 12.0f;
  roll.quarter_turns[1] = 3;
  roll.turned_by_hand.insert(1);
  // The pair is horizontal, then vertical, as the Flip buttons set it.
  roll.mirrors[2] = {true, false};
  // Colour and geometry are mixed on purpose: of these three edits the density and the grade have
  // to go and the turn has to stay.
  roll.frame_ops[1] = {FrameOp{1, false, DensityEdit{2}}, FrameOp{2, false, TurnEdit{3}},
                       FrameOp{3, false, GradeEdit{1.2f}}};
  roll.frame_ops[2] = {FrameOp{4, false, FlipHEdit{}}};
  roll.roll_correction = Correction{0, 0, 0, 1, 1};

  ASSERT_TRUE(t.ui.click("Invert"));
  EXPECT_FALSE(roll.invert);
  EXPECT_TRUE(roll.frame_corrections.empty());
  EXPECT_TRUE(roll.colour_edited.empty());
  EXPECT_TRUE(roll.frame_levels.empty());
  // Frame 2 is queued for new levels as well, although it had none to lose.
  EXPECT_EQ(roll.levels_pending, (std::set<uint32_t>{1, 2}));
  EXPECT_EQ(roll.quarter_turns.at(1), 3);
  EXPECT_EQ(roll.mirrors.at(2), std::make_pair(true, false));
  ASSERT_EQ(roll.frame_ops.at(1).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TurnEdit>(roll.frame_ops.at(1)[0].set));
  EXPECT_EQ(roll.frame_ops.at(2).size(), 1u);
  EXPECT_EQ(roll.roll_correction, Correction{});
  EXPECT_FALSE(t.edit.written().colour.invert) << "the switch is saved at once";
  EXPECT_EQ(roll.undo_stack.size(), 1u) << "one step guards the roll's grading";

  // Undo gives back each frame's grade, and the switch with it.
  ASSERT_TRUE(undo_edit_and_save(roll).ok());
  EXPECT_TRUE(roll.invert);
  EXPECT_FLOAT_EQ(roll.frame_corrections.at(1).d, 2.0f);
  EXPECT_EQ(roll.colour_edited.count(1), 1u);
  const std::vector<FrameOp>& ops = roll.frame_ops.at(1);
  // Searched for by kind and value, so the edit's place in the restored history does not matter.
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](const FrameOp& op) {
    return std::holds_alternative<DensityEdit>(op.set) && std::get<DensityEdit>(op.set).value == 2.0f;
  })) << "the density edit is back in the frame's history";

  // Back on: still no colour edit, turns kept.
  ASSERT_TRUE(set_roll_invert(roll, false).ok());
  // Switching off and on again is not an undo: the grade that the undo had just restored is
  // cleared and does not return with the switch.
  ASSERT_TRUE(set_roll_invert(roll, true).ok());
  EXPECT_TRUE(roll.frame_corrections.empty());
  EXPECT_EQ(roll.quarter_turns.at(1), 3);
}

// Each click builds on the state left by the one before, so the order of the clicks matters to the
// expected numbers.
TEST(TurnMirrorRow, ButtonsTurnAndMirrorTheSelectedFrames) {
  TabHarness t(3, {2});
  RollSession& roll = t.roll();
  // Before the inspector lists a turn or a mirror under the same labels.
  t.ui.settle();
  // Shortcut texts read "Ctrl+…" as every other hover text of the window does.
  const std::pair<const char*, const char*> hover_texts[] = {
      {"\u21ba", "Rotate anticlockwise  (Ctrl+Shift+R)"},
      {"\u21bb", "Rotate clockwise  (Ctrl+R)"},
      {"Flip \u2194", "Flip horizontal  (Ctrl+E)"},
      {"Flip \u2195", "Flip vertical  (Ctrl+Shift+E)"},
  };
  // The result of find is used unchecked, so each label must be on screen here.
  for (const auto& [label, text] : hover_texts) EXPECT_EQ(t.ui.widgets().find(label)->tooltip, text) << label;
  ASSERT_TRUE(t.ui.click("\u21bb"));
  EXPECT_EQ(roll.quarter_turns.at(2), 1);
  ASSERT_TRUE(t.ui.click("\u21ba"));
  ASSERT_TRUE(t.ui.click("\u21ba"));
  // Quarter turns wrap around within 0 to 3: from 1, two anticlockwise steps go to 0 and then to
  // 3.
  EXPECT_EQ(roll.quarter_turns.at(2), 3);
  ASSERT_TRUE(t.ui.click("Flip \u2194"));
  // The frame stands at three quarter turns here, and the horizontal flip still sets the first
  // flag.
  EXPECT_EQ(roll.mirrors.at(2), std::make_pair(true, false));
  ASSERT_TRUE(t.ui.click("Flip \u2195"));
  // The second flip adds its own flag and leaves the first one set.
  EXPECT_EQ(roll.mirrors.at(2), std::make_pair(true, true));
}

// Turning and mirroring have no whole-roll meaning as Reset has: with no frame selected or open,
// the buttons are disabled and a hint says what to do.
TEST(TurnMirrorRow, WithoutAFrameToTransformNothingReacts) {
  TabHarness t(3, {});
  RollSession& roll = t.roll();
  for (const char* label : {"\u21ba", "\u21bb", "Flip \u2194", "Flip \u2195"}) {
    // The click succeeds because the button is there to be clicked; that it does nothing shows in
    // the empty maps below.
    ASSERT_TRUE(t.ui.click(label)) << label;
    EXPECT_FALSE(t.ui.widgets().find(label)->enabled) << label;
  }
  EXPECT_TRUE(roll.quarter_turns.empty());
  EXPECT_TRUE(roll.mirrors.empty());
  EXPECT_TRUE(t.ui.widgets().find("Select or open a frame to transform."));
}

}  // namespace
}  // namespace ostrel::gui
