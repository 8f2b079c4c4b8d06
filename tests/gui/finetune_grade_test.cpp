// The Finetune section over the selected frames' own grade: what it shows
// for a selection and where its edits go. (That it shows another path's edit
// in the next update is tried in the window, processing_tab_test.cpp.)
#include "gui/roll/finetune_grade.h"

#include "edit_roll.h"
#include "gui/roll/frame_levels.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

TEST(FinetuneGrade, ShowsTheSelectedFramesOwnGrade) {
  const Correction warm{0, 0, 2, 0, 1};
  legacy::FrameLevels own = identity_levels();
  own.channels[0].white = 200;
  struct Case {
    const char* name;
    std::set<uint32_t> selected;
    std::optional<uint32_t> frame;
    Correction correction;
    bool levels_of_frame_1;
  };
  const Case cases[] = {
      {"one frame lends its levels and correction", {1}, 1, warm, true},
      {"a frame without entries shows neutral", {3}, 3, Correction{}, false},
      {"two frames sharing a correction", {1, 2}, std::nullopt, warm, false},
      {"two frames that differ", {1, 3}, std::nullopt, Correction{}, false},
      {"nothing selected", {}, std::nullopt, Correction{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RollSession roll;
    roll.frames = {{1000, 0, 2000, 1, false}, {3000, 2000, 4000, 2, false}, {5000, 4000, 6000, 3, false}};
    roll.frame_levels[1] = own;
    roll.frame_corrections[1] = warm;
    roll.frame_corrections[2] = warm;
    roll.selected = c.selected;
    EXPECT_EQ(finetune_frame(roll), c.frame);
    EXPECT_EQ(finetune_correction(roll), c.correction);
    EXPECT_EQ(finetune_levels(roll), c.levels_of_frame_1 ? own : identity_levels());
  }
}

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
