// The window's steps on frame windows: a nudge saved only when a window
// moved, a new aspect saved before the deleted frames are emptied, and the
// dust panel's removal taking the spots of the frame's window.
#include "gui/roll/frame_window_steps.h"
#include "edit_roll.h"
#include "gui/dust/dust_panel_model.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// The span moves with the centre, as a drag moves it, so that what the roll
// keeps of the frame (a trim) is what its box shows.
TEST(FrameWindow, AShiftMovesTheCentreAndSpanMarksItFixedDropsTheGuessAndSaves) {
  EditRoll r(10);
  r.roll.frames[1].fixed = false;
  r.roll.selected = {2};
  r.roll.orientation_results[2] = OrientationDetection{{0, 0, 0.9f, 0}, 0.9f, 2};
  r.roll.orientation_crop_hashes[2] = 77;
  const pipeline::FrameSpan before = r.roll.frames[1];
  ASSERT_TRUE(shift_frame_window(r.roll, 1, 0, false).ok());
  EXPECT_FLOAT_EQ(r.roll.frames[1].center_x, before.center_x + 25.0f);
  EXPECT_EQ(r.roll.frames[1].x_start, before.x_start + 25);
  EXPECT_EQ(r.roll.frames[1].x_end, before.x_end + 25);
  EXPECT_TRUE(r.roll.frames[1].fixed);
  EXPECT_EQ(r.roll.orientation_results.count(2), 0u);
  EXPECT_EQ(r.roll.orientation_crop_hashes.count(2), 0u);
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 10u) << "the record holds every frame";
  EXPECT_FLOAT_EQ(written.frames[1].center_x, before.center_x + 25.0f);
  EXPECT_EQ(written.frames[1].x_start, before.x_start + 25);
  EXPECT_EQ(written.frames[1].x_end, before.x_end + 25);
  EXPECT_EQ(written.frames[1].orientation_crop_hash, 0u);
}

TEST(FrameWindow, ANudgeIsSavedOnlyWhenAWindowMoved) {
  for (const bool turned : {false, true}) {
    EditRoll r(3);
    r.roll.opened_frame = 2;
    if (turned) r.roll.quarter_turns[2] = 1;  // Right then moves nothing
    ASSERT_TRUE(shift_frame_window(r.roll, 1, 0, true).ok());
    EXPECT_EQ(r.saved(), !turned) << (turned ? "turned" : "plain");
  }
}

TEST(FrameWindow, AChangedAspectSavesThenEmptiesTheDeletedFrames) {
  EditRoll r(3);
  r.roll.aspect_w = 3;
  r.roll.aspect_h = 2;
  ASSERT_TRUE(apply_frame_aspect_ratio(r.roll, 3, 2).ok());
  EXPECT_FALSE(r.saved()) << "the same aspect changes nothing";
  r.roll.session.deleted_frames = {1234.0f};
  r.roll.frame_analysis[1] = FrameAnalysis{};
  ASSERT_TRUE(apply_frame_aspect_ratio(r.roll, 4, 3).ok());
  const SessionJson written = r.written();
  EXPECT_EQ(written.aspect.ratio_w, 4u);
  EXPECT_EQ(written.aspect.ratio_h, 3u);
  EXPECT_EQ(written.deleted_frames, (std::vector<float>{1234.0f})) << "the file written still lists them";
  EXPECT_TRUE(r.roll.session.deleted_frames.empty());
  EXPECT_TRUE(r.roll.frame_analysis.empty());
  EXPECT_TRUE(r.roll.redetect_replace);
}

// Frame 1 centred at 550 with a 1,400-column window reaches 150 columns
// before the roll's first column. Nothing lies there to heal, so its window
// starts at column 0, and the list the screens draw and export agrees with
// the spots "Remove heals (this frame)" takes away.
TEST(FrameWindow, AFrameAtTheRollsStartBeginsAtColumnZero) {
  EditRoll r(3);
  // Frame 1's window: −150 .. 1250, held at 0.
  r.roll.frame_length_px = 1400.0f;
  r.roll.session.heal_spots = {Spot{-40, 10, 10, 0, 0, 1, false},    // wholly before the roll
                               Spot{-5, 10, 10, 0, 0, 2, false},     // reaches onto it
                               Spot{-100, 10, 100, 0, 0, 3, false},  // touches column 0 only
                               Spot{600, 10, 10, 0, 0, 4, false},
                               Spot{1260, 10, 10, 0, 0, 5, false}};  // touches the right edge only
  std::vector<uint64_t> seqs;
  for (const Spot& s : spots_for_frame(r.roll, 1)) seqs.push_back(s.seq);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(frame_heal_spot_indices(r.roll, 1), (std::vector<size_t>{1, 3}));

  r.roll.opened_frame = 1;
  EXPECT_EQ(opened_frame_heal_spots(r.roll), frame_heal_spot_indices(r.roll, 1)) << "the removal takes the same spots";
}

}  // namespace
}  // namespace ostrel::gui
