// Resetting frames' colour: own levels and corrections go, with the colour
// entries of the history; turns and mirrors stay; one undo step; saved.
#include "gui/roll/frame_reset_steps.h"
#include "edit_roll.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"

#include <gtest/gtest.h>

#include <variant>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Checks what a colour reset takes from the listed frames, and from the roll when asked, and what
// it leaves alone. The tests fill an EditRoll with levels, corrections, turns and history, call
// reset_frame_edits, then read both the roll in memory and the record it wrote. The helper here
// gives identity levels one recognisable black in each channel, so that old levels can be told
// from new ones. A frame with an analysis gets automatic levels within the call, while one without
// is left in levels_pending.
legacy::FrameLevels levels_with_black(float black) {
  legacy::FrameLevels l = identity_levels();
  for (legacy::ChannelLevels& c : l.channels) c.black = black;
  return l;
}

// A small negative-like frame: cells rising from dense to thin.
FrameAnalysis analysed(float centre) {
  FrameAnalysis a;
  a.centre = centre;
  legacy::CellGrid grid;
  grid.columns = 8;
  grid.rows = 6;
  for (uint32_t i = 0; i < grid.columns * grid.rows; ++i) {
    // The 48 is the cell count, 8 × 6, and has to follow the grid's size. t runs from 0 to 47/48,
    // so the first channel rises from 50 to about 187.
    const float t = static_cast<float>(i) / 48.0f;
    grid.cells.push_back({50.0f + 140.0f * t, 35.0f + 110.0f * t, 25.0f + 90.0f * t});
  }
  a.grid = grid;
  return a;
}

TEST(FrameReset, ColourGoesBackToTheRollsWhileTurnsAndMirrorsStay) {
  EditRoll r(3);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  // Both frames start with the same colour edits. Only frame 1 is given an analysis below, which
  // is what makes their results differ.
  for (const uint32_t n : {1u, 2u}) {
    r.roll.frame_levels[n] = levels_with_black(30.0f);
    r.roll.colour_edited.insert(n);
    r.roll.frame_corrections[n] = Correction{0.4f, 0, 0, 2, 1.3f};
  }
  r.roll.frame_analysis[1] = analysed(r.roll.frames[0].center_x);
  r.roll.quarter_turns[2] = 1;
  r.roll.turned_by_hand.insert(2);
  r.roll.mirrors[2] = {true, false};
  // Two entries turn or mirror and two change colour, so the reset has to pick entries out of the
  // list instead of clearing it.
  r.roll.frame_ops[2] = {FrameOp{1, false, TurnEdit{1}}, FrameOp{2, false, DensityEdit{2}},
                         FrameOp{3, false, FlipHEdit{}}, FrameOp{4, true, GradeEdit{1.3f}}};
  // finetune_correction is checked for this frame further down. The reset itself goes by the list
  // it is given: frame 1 is reset without being selected.
  r.roll.selected = {2};
  r.roll.frame_corrections[3] = Correction{0, 0, 0, 5, 1};  // not listed: kept

  ASSERT_TRUE(reset_frame_edits(r.roll, {1, 2}, false).ok());
  // Two frames were reset, yet a single undo returns both.
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);

  // Frame 1 has an analysis: its automatic levels are computed at once.
  EXPECT_FALSE(r.roll.colour_edited.contains(1));
  ASSERT_TRUE(r.roll.frame_levels.contains(1));
  EXPECT_FALSE(r.roll.frame_levels.at(1) == levels_with_black(30.0f));
  ASSERT_TRUE(r.roll.auto_levels.contains(1));
  EXPECT_TRUE(r.roll.frame_levels.at(1) == r.roll.auto_levels.at(1));
  EXPECT_FALSE(r.roll.levels_pending.contains(1));

  // Frame 2 has none: it waits for one.
  EXPECT_FALSE(r.roll.frame_levels.contains(2));
  EXPECT_TRUE(r.roll.levels_pending.contains(2));
  EXPECT_FALSE(r.roll.frame_corrections.contains(2));
  EXPECT_TRUE(finetune_correction(r.roll) == Correction{}) << "the Finetune section shows the frame neutral";
  EXPECT_EQ(r.roll.quarter_turns.at(2), 1);
  EXPECT_TRUE(r.roll.turned_by_hand.contains(2));
  EXPECT_EQ(r.roll.mirrors.at(2), (std::pair<bool, bool>{true, false}));
  ASSERT_TRUE(r.roll.frame_ops.contains(2));
  for (const FrameOp& op : r.roll.frame_ops.at(2))
    EXPECT_TRUE(std::holds_alternative<TurnEdit>(op.set) || std::holds_alternative<FlipHEdit>(op.set));

  EXPECT_FLOAT_EQ(r.roll.frame_corrections.at(3).d, 5.0f);
  // The written record must agree with memory; its list counts from 0, so frames[1] is frame 2 and
  // frames[2] the untouched frame 3.
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_FALSE(written.frames[1].calibrated);
  EXPECT_FLOAT_EQ(written.frames[1].correction.d, 0.0f);
  EXPECT_EQ(written.frames[1].rotation, 1);
  EXPECT_TRUE(written.frames[1].flip_h);
  EXPECT_FLOAT_EQ(written.frames[2].correction.d, 5.0f);
}

TEST(FrameReset, WithTheRollItsLevelsReturnToTheCalibrationAndItsCorrectionToNeutral) {
  struct Case {
    bool also_roll;
    bool calibrated;
    float black;
    float density;
  };
  // Without also_roll the black of 20 and the density of 3 stay. With it the black returns to the
  // calibration's 8; where there is no calibration the levels stay at 20, but the correction still
  // goes to 0.
  for (const Case& c : {Case{false, true, 20.0f, 3.0f}, Case{true, true, 8.0f, 0.0f}, Case{true, false, 20.0f, 0.0f}}) {
    EditRoll r(2);
    r.roll.roll_levels = levels_with_black(20.0f);
    if (c.calibrated) r.roll.roll_calibration = levels_with_black(8.0f);
    r.roll.roll_correction = Correction{0, 0, 0, 3, 1};
    // The frame list is empty, so what changes here comes from also_roll alone.
    ASSERT_TRUE(reset_frame_edits(r.roll, {}, c.also_roll).ok());
    EXPECT_FLOAT_EQ(r.roll.roll_levels.channels[0].black, c.black) << c.also_roll << c.calibrated;
    EXPECT_FLOAT_EQ(r.roll.roll_correction.d, c.density) << c.also_roll << c.calibrated;
    EXPECT_FLOAT_EQ(r.written().colour.correction.d, c.density) << c.also_roll << c.calibrated;
  }
}

}  // namespace
}  // namespace ostrel::gui
