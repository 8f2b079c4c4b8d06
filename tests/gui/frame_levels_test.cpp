// Each frame's correction on the open roll as the window's Finetune edits
// it: what reaches "session.json", and the undo step it makes.
#include "gui/roll/frame_levels_steps.h"
#include "edit_roll.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/undo_history_steps.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

TEST(FrameLevels, ANotANumberGradeIsRefusedWithAWarningAndTheRecordStillReads) {
  ostrel::testing::LogCapture log;
  EditRoll r(1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<LevelsSnap, 4> own{};
  own[2] = LevelsSnap{nan, 200, 1, 0};
  set_frame_grade_and_follow(r.roll, 1, own, Correction{0.1f, 0, 0, 0, nan});
  ASSERT_EQ(r.roll.frame_corrections.count(1), 1u);
  EXPECT_EQ(r.roll.frame_corrections[1].contrast, 1.0f);
  EXPECT_EQ(r.roll.frame_levels[1].channels[2], legacy::ChannelLevels{});
  EXPECT_FALSE(log.matching("not a number").empty());
  r.roll.selected = {1};
  ASSERT_TRUE(apply_finetune_correction(r.roll, Correction{nan, 0.2f, 0, 0, 1}).ok());
  // Set to neutral at the edit, so that what is shown, undone and saved
  // agree.
  EXPECT_EQ(r.roll.frame_corrections.at(1), (Correction{0, 0.2f, 0, 0, 1}));
  EXPECT_EQ(finetune_correction(r.roll), (Correction{0, 0.2f, 0, 0, 1}));
  EXPECT_EQ(log.matching("Finetune value that is not a number").size(), 1u);
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 1u);
  EXPECT_EQ(written.frames[0].correction, (Correction{0, 0.2f, 0, 0, 1}));
}

TEST(FrameLevels, TheFinetuneCorrectionReachesEverySelectedFrameInOneSave) {
  EditRoll r(4);
  r.roll.selected = {1, 2, 3};
  const Correction given{0.1f, -0.2f, 0.0f, 1.0f, 1.1f};
  ASSERT_TRUE(apply_finetune_correction(r.roll, given).ok());
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(written.frames[i].correction, given) << i;
  EXPECT_EQ(written.frames[3].correction, Correction{});
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);

  // Back to neutral removes the entries.
  ASSERT_TRUE(apply_finetune_correction(r.roll, Correction{}).ok());
  EXPECT_TRUE(r.roll.frame_corrections.empty());
  const SessionJson neutral = r.written();
  ASSERT_EQ(neutral.frames.size(), 4u) << "the record holds every frame";
  EXPECT_EQ(neutral.frames[0].correction, Correction{});
}

TEST(FrameLevels, TheFinetuneCorrectionWithNothingToApplyToStillRecordsAndSaves) {
  EditRoll r(2);
  ASSERT_FALSE(r.saved());
  const Correction given{0.3f, 0, 0, 0, 1};
  ASSERT_TRUE(apply_finetune_correction(r.roll, given).ok());
  EXPECT_TRUE(r.saved());
  EXPECT_EQ(r.roll.undo_stack.size(), 1u);
  EXPECT_TRUE(r.roll.frame_corrections.empty());

  // A selection of one: that frame alone takes it.
  r.roll.selected = {2};
  ASSERT_TRUE(apply_finetune_correction(r.roll, given).ok());
  EXPECT_EQ(r.roll.frame_corrections.count(2), 1u);
  EXPECT_EQ(r.roll.frame_corrections.count(1), 0u);
}

}  // namespace
}  // namespace ostrel::gui
