// Switching Invert off clears every frame's colour edits, the levels it was
// graded with included, in one undo step: a frame graded as a negative then
// shows as the plain scan does, not nearly black.
#include "edit_roll.h"
#include "gui/app/roll_upkeep.h"
#include "gui/processing/orientation_rows.h"
#include "gui/roll/preview_params.h"
#include "gui/app/roll_upkeep.h"
#include "gui/roll/undo_history_steps.h"
#include "legacy/pixel_render_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// The picture of one scan pixel in the frame's preview.
legacy::Rgb shown(const RollSession& roll, uint32_t frame, legacy::Rgb scan) {
  return legacy::legacy_render_pixel(frame_preview_params(roll, frame), scan[0], scan[1], scan[2], false);
}

// Frame 2 graded under Legacy as a negative: black points high up the
// scale, a correction on top, and the Finetune block showing it.
void grade_frame_two(RollSession& roll) {
  roll.frame_methods[2] = ColourMethod::legacy;
  legacy::FrameLevels graded;
  for (legacy::ChannelLevels& c : graded.channels) c = legacy::ChannelLevels{170.0f, 0.8f, 250.0f, 0.0f};
  roll.frame_levels[2] = graded;
  roll.colour_edited.insert(2);
  roll.frame_corrections[2] = Correction{0, 0, 0, 3.0f, 1.2f};
  roll.selected = {2};
}

TEST(InvertSwitch, OffShowsAGradedFrameAsThePlainScanAndOneUndoGivesBackTheGrade) {
  EditRoll r(3);
  grade_frame_two(r.roll);
  const legacy::Rgb scan{0.55f, 0.42f, 0.30f};  // an orange-masked negative's mid tone
  ASSERT_GT(std::fabs(shown(r.roll, 2, scan)[1] - shown(r.roll, 3, scan)[1]), 0.2f) << "the grade shows";

  ASSERT_TRUE(set_roll_invert(r.roll, false).ok());
  const legacy::Rgb graded = shown(r.roll, 2, scan);
  const legacy::Rgb plain = shown(r.roll, 3, scan);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(graded[c], plain[c], 1e-6f) << "channel " << c << ": nothing of the grade is left";
    EXPECT_GT(graded[c], 0.2f) << "channel " << c << ": not near black";
  }
  const SessionJson written = r.written();
  EXPECT_FALSE(written.colour.invert);
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_FLOAT_EQ(written.frames[1].master.black, 0.0f) << "no stored levels survive";
  EXPECT_FLOAT_EQ(written.frames[1].correction.d, 0.0f);
  EXPECT_FALSE(written.frames[1].colour_edited);

  ASSERT_EQ(r.roll.undo_stack.size(), 1u);
  ASSERT_TRUE(undo_edit_and_save(r.roll).ok());
  EXPECT_TRUE(r.roll.invert) << "the one step brings the switch back";
  const SessionJson undone = r.written();
  EXPECT_TRUE(undone.colour.invert);
  ASSERT_EQ(undone.frames.size(), 3u) << "the record holds every frame";
  EXPECT_FLOAT_EQ(undone.frames[1].master.black, 170.0f) << "and the frame's own levels";
  EXPECT_FLOAT_EQ(undone.frames[1].correction.d, 3.0f);
}

}  // namespace
}  // namespace ostrel::gui
