// Undo and redo on the open roll's model: which edits merge into one step,
// how many steps are kept, what a step restores and when one is offered.
#include "roll_model/undo_history.h"

#include "numbered_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using testing::ModelRoll;

// Drives undo and redo on a small model roll whose clock is passed in, so whether two edits merge
// depends on the time each test advances and not on how fast it runs. A step holds the state
// before an edit: each test pushes first and then writes to the roll's maps, or sets the value
// that the next push is to record. Undo and redo move the roll between these steps, and whether
// either is offered is judged against a snapshot of the roll as it stands.
TEST(UndoHistory, AMergingEditRightAfterAPlainOneOfTheSameKindStartsAStep) {
  ModelRoll r(1);
  push_undo_snapshot(r.roll, EditKind::Grade, false, r.now);
  r.advance(100ms);
  push_undo_snapshot(r.roll, EditKind::Grade, true, r.now);
  EXPECT_EQ(r.roll.undo_stack.size(), 2u);
  r.advance(100ms);
  // This edit merges where the one before it did not: both come 100 ms after a push of the same
  // kind, but now the previous push was itself a merging one, so the count stays at 2.
  push_undo_snapshot(r.roll, EditKind::Grade, true, r.now);
  EXPECT_EQ(r.roll.undo_stack.size(), 2u);
  r.advance(100ms);
  push_undo_snapshot(r.roll, EditKind::Orientation, true, r.now);
  EXPECT_EQ(r.roll.undo_stack.size(), 3u) << "another kind never merges";
}

TEST(UndoHistory, The201stStepDropsTheOldest) {
  ModelRoll r(1);
  // The inclusive bound gives 201 pushes holding 0 to 200. With room for 200, the step holding 0
  // goes, which leaves 1 at the front and 200 at the back.
  for (int i = 0; i <= 200; ++i) {
    r.roll.frame_corrections[1] = Correction{0, 0, 0, static_cast<float>(i), 1};
    push_undo_snapshot(r.roll, EditKind::Grade, false, r.now);
  }
  ASSERT_EQ(r.roll.undo_stack.size(), 200u);
  EXPECT_EQ(r.roll.undo_stack.front().frames.at(1).correction.d, 1.0f) << "step 0 is gone";
  EXPECT_EQ(r.roll.undo_stack.back().frames.at(1).correction.d, 200.0f);
}

TEST(UndoHistory, RedoAddsToTheUndoStackWithoutTheTrim) {
  ModelRoll r(1);
  for (int i = 0; i < 200; ++i) {
    r.roll.frame_corrections[1] = Correction{0, 0, 0, static_cast<float>(i + 1), 1};
    push_undo_snapshot(r.roll, EditKind::Grade, false, r.now);
  }
  // The value 500 is in no step yet. The two undos go back to 200 and then 199, leaving 198 steps,
  // and the two redos must bring 500 back from what undo put by.
  r.roll.frame_corrections[1] = Correction{0, 0, 0, 500, 1};
  ASSERT_TRUE(undo_edit(r.roll));
  ASSERT_TRUE(undo_edit(r.roll));
  EXPECT_EQ(r.roll.undo_stack.size(), 198u);
  ASSERT_TRUE(redo_edit(r.roll));
  ASSERT_TRUE(redo_edit(r.roll));
  ASSERT_EQ(r.roll.undo_stack.size(), 200u);
  EXPECT_EQ(r.roll.frame_corrections.at(1).d, 500.0f);
  EXPECT_EQ(r.roll.undo_stack.front().frames.at(1).correction.d, 1.0f) << "nothing trimmed";
}

TEST(UndoHistory, UndoRestoresRemovalSwitchesAndPresetsButNotTheMask) {
  ModelRoll r(1);
  push_undo_snapshot(r.roll, EditKind::DefectRepair, false, r.now);
  DefectOptions changed = default_defect_options;
  changed[0] = {0, 1, 2};  // dust off, mask shown, Aggressive
  changed[1].preset = 0;
  r.roll.defect_options[1] = changed;
  ASSERT_TRUE(undo_edit(r.roll));
  const DefectOptions& now = r.roll.defect_options.at(1);
  EXPECT_EQ(now[0].remove, 1);
  EXPECT_EQ(now[0].preset, 1);
  EXPECT_EQ(now[1].preset, 3);
  EXPECT_EQ(now[0].show_mask, 1) << "the mask is a view, not an edit";
}

TEST(UndoHistory, UndoAndRedoAreOfferedOnlyWhileAStepDiffersFromNow) {
  ModelRoll r(1);
  EXPECT_FALSE(undo_available(r.roll, capture_edit_snapshot(r.roll)));
  push_undo_snapshot(r.roll, EditKind::Grade, false, r.now);
  EXPECT_FALSE(undo_available(r.roll, capture_edit_snapshot(r.roll))) << "the only step equals now";
  r.roll.frame_corrections[1] = Correction{0.5f, 0, 0, 0, 1};
  EXPECT_TRUE(undo_available(r.roll, capture_edit_snapshot(r.roll)));
  EXPECT_FALSE(redo_available(r.roll, capture_edit_snapshot(r.roll)));
  ASSERT_TRUE(undo_edit(r.roll));
  EXPECT_FALSE(undo_available(r.roll, capture_edit_snapshot(r.roll)));
  EXPECT_TRUE(redo_available(r.roll, capture_edit_snapshot(r.roll)));
}

TEST(UndoHistory, SnapshotsListFramesByNumberAndNeverEqualANotANumber) {
  ModelRoll r(3);
  // Puts the frames out of number order in the roll, so a snapshot that merely followed their
  // places would list them wrongly.
  std::swap(r.roll.frames[0].number, r.roll.frames[2].number);
  const UndoSnapshot s = capture_edit_snapshot(r.roll);
  std::vector<uint32_t> order;
  for (const auto& [n, state] : s.frames) order.push_back(n);
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3}));
  // A NaN differs even from itself, so two snapshots of an untouched roll compare unequal.
  r.roll.frame_corrections[2] = Correction{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 1};
  EXPECT_FALSE(capture_edit_snapshot(r.roll) == capture_edit_snapshot(r.roll));
}

}  // namespace
}  // namespace ostrel::gui
