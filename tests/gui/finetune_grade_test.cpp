// The Finetune section over the selected frames' own grade: what it shows
// for a selection and where its edits go. (That it shows another path's edit
// in the next update is tried in the window, processing_tab_test.cpp.)
#include "gui/roll/finetune_grade.h"

#include "edit_roll.h"
#include "gui/roll/frame_levels_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

TEST(FinetuneGrade, AnEditReachesEverySelectedFrameAndNoOther) {
  EditRoll r(3);
  r.roll.frame_corrections[3] = Correction{0, 0, 0, 5, 1};
  r.roll.selected = {1, 2};
  const Correction given{0.5f, 0, 0, -1, 1.2f};
  ASSERT_TRUE(apply_finetune_correction(r.roll, given).ok());
  EXPECT_EQ(r.roll.frame_corrections.at(1), given);
  EXPECT_EQ(r.roll.frame_corrections.at(2), given);
  EXPECT_EQ(r.roll.frame_corrections.at(3), (Correction{0, 0, 0, 5, 1})) << "not selected: left alone";
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 3u);
  EXPECT_EQ(written.frames[0].correction, given);
  EXPECT_EQ(written.frames[1].correction, given);
  EXPECT_EQ(finetune_correction(r.roll), given) << "the section shows what the frames hold";
}

}  // namespace
}  // namespace ostrel::gui
