// What the model's rules note for the window to follow: the frames whose
// pictures no longer show them, the frames taken off the roll, a new
// conversion and new colour methods. A rule that notes too little leaves an
// old picture on screen; one that notes too much draws the roll again for
// nothing.
#include "roll_model/frame_edits.h"
#include "roll_model/frame_levels.h"
#include "roll_model/frame_orientation.h"
#include "roll_model/frame_removal.h"
#include "roll_model/frame_reset.h"
#include "roll_model/undo_history.h"

#include "numbered_roll.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::ModelRoll;

TEST(ModelChanges, EachRuleNotesTheFramesWhosePicturesItOutdated) {
  struct Case {
    const char* rule;
    std::function<void(RollModel&)> apply;
    std::set<uint32_t> outdated;
  };
  const std::array<LevelsSnap, 4> own{LevelsSnap{10, 200, 1, 0}, {}, {}, {}};
  const Case cases[] = {
      {"a frame's grade", [&](RollModel& r) { set_frame_grade(r, 2, own, Correction{0.1f, 0, 0, 0, 1}); }, {2}},
      {"a frame's orientation", [](RollModel& r) { set_frame_orientation(r, 3, 1, true, false, true); }, {3}},
      {"a mirror of the selection", [](RollModel& r) {
         r.selected = {1, 3};
         orient_frames(r, frames_to_orient(r), OrientationStep::mirror_left_right);
       }, {1, 3}},
      // The grid shows the old picture, turned, until the new one comes.
      {"a turn of the selection", [](RollModel& r) {
         r.selected = {1, 3};
         orient_frames(r, frames_to_orient(r), OrientationStep::turn_clockwise);
       }, {}},
      {"an edit switched off", [](RollModel& r) { reapply_frame_edits(r, 1, EditOp(FlipVEdit{}), false); }, {1}},
      {"a reset of two frames", [](RollModel& r) { reset_frame_grades(r, {1, 2}, true); }, {1, 2}},
      {"a conversion started afresh", [](RollModel& r) { level_roll_afresh(r); }, {1, 2, 3}},
      {"levels stored without a change of grade",
       [](RollModel& r) { store_frame_levels(r, 1, identity_levels()); }, {}},
  };
  for (const Case& c : cases) {
    ModelRoll r(3);
    c.apply(r.roll);
    EXPECT_EQ(r.roll.changes.outdated_pictures, c.outdated) << c.rule;
    EXPECT_TRUE(r.roll.changes.removed_frames.empty()) << c.rule;
  }
}

TEST(ModelChanges, ANewConversionAsksForTheFilmBaseAgainAndNothingElseDoes) {
  ModelRoll r(2);
  set_frame_grade(r.roll, 1, std::nullopt, Correction{0.2f, 0, 0, 0, 1});
  EXPECT_FALSE(r.roll.changes.conversion_changed);
  level_roll_afresh(r.roll);
  EXPECT_TRUE(r.roll.changes.conversion_changed);
}

TEST(ModelChanges, ARemovedFrameIsNotedAndAnUndoneRemovalIsNotedAgain) {
  ModelRoll r(3);
  push_undo_snapshot(r.roll, EditKind::Frames, false, r.now);
  const std::vector<uint32_t> gone{2};
  drop_frames(r.roll, gone);
  EXPECT_EQ(r.roll.changes.removed_frames, (std::set<uint32_t>{2}));
  r.roll.changes = {};

  ASSERT_TRUE(undo_edit(r.roll));
  EXPECT_EQ(r.roll.frames.size(), 3u) << "frame 2 is back";
  EXPECT_TRUE(r.roll.changes.every_picture_outdated) << "an undo draws every frame again";
  EXPECT_FALSE(r.roll.changes.methods_changed) << "no colour method changed";
}

TEST(ModelChanges, UndoingAColourMethodAsksForTheRollAnalysisAgain) {
  for (const bool frame_method : {false, true}) {
    ModelRoll r(1);
    push_undo_snapshot(r.roll, EditKind::Conversion, false, r.now);
    if (frame_method) r.roll.frame_methods[1] = ColourMethod::legacy;
    else r.roll.roll_method = ColourMethod::legacy;
    ASSERT_TRUE(undo_edit(r.roll));
    EXPECT_TRUE(r.roll.changes.methods_changed) << (frame_method ? "the frame's method" : "the roll's method");
  }
}

}  // namespace
}  // namespace ostrel::gui
