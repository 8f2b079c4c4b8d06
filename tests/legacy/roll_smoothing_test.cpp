// The roll pass: frames that look alike share their level and contrast.
#include "legacy/roll_smoothing.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::legacy {
namespace {

// A frame of 10 x 10 samples whose channels are spread evenly over
// lo..lo + 99 codes.
FrameBrightness frame(int64_t lo, int64_t corr_offset, int64_t g, int64_t latd = 400) {
  FrameBrightness f;
  f.rows = 10;
  f.columns = 10;
  f.channel_hist.assign(3, CodeHistogram(code_bins, 0));
  for (auto& h : f.channel_hist)
    for (int64_t k = 0; k < 100; ++k) h[static_cast<size_t>(lo + k)] = 1;
  f.channel_span = {99, 99, 99};
  f.channel_mid = {lo + 49, lo + 49, lo + 49};
  f.latd = latd;
  f.corr = latd + corr_offset;
  f.corr_offset = corr_offset;
  f.g = g;
  f.aim = 450;
  return f;
}

TEST(RollSmoothing, OneFrameStaysAsItIs) {
  std::vector<FrameBrightness> frames{frame(1000, 37, 1200)};
  const auto out = smooth_roll_brightness(frames, testing::builtin_tables());
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], (SmoothedBrightness{450 - (400 + 37), 1200}));  // aim - corr
  EXPECT_EQ(frames[0].corr_offset, 37);
}

TEST(RollSmoothing, TwoIdenticalFramesAreAveraged) {
  std::vector<FrameBrightness> frames{frame(1000, 10, 1100), frame(1000, 31, 1301)};
  EXPECT_EQ(*frame_similarity(frames[0], frames[1], testing::builtin_tables()), 100);
  const auto out = smooth_roll_brightness(frames, testing::builtin_tables());
  ASSERT_TRUE(out.ok());
  // Frame 0: (100 * 10 + 100 * 31) / 200 = 20; g (1100 + 1301) / 2 = 1200.
  // Frame 1 then meets frame 0's new values: (31 + 20) / 2 = 25, (1301 + 1200) / 2 = 1250.
  EXPECT_EQ(frames[0].corr_offset, 20);
  EXPECT_EQ(frames[1].corr_offset, 25);
  EXPECT_EQ((*out)[0], (SmoothedBrightness{450 - 420, 1200}));
  EXPECT_EQ((*out)[1], (SmoothedBrightness{450 - 425, 1250}));
}

TEST(RollSmoothing, UnlikeFramesKeepTheirValues) {
  // Histograms far apart on each other's scale: every sample of the other
  // frame falls into an end bin, the difference is all samples, weight 0.
  std::vector<FrameBrightness> frames{frame(1000, 10, 1100), frame(3000, 50, 1300)};
  EXPECT_EQ(*frame_similarity(frames[0], frames[1], testing::builtin_tables()), 0);
  const auto out = smooth_roll_brightness(frames, testing::builtin_tables());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0].g, 1100);
  EXPECT_EQ((*out)[1].g, 1300);
}

TEST(RollSmoothing, AFrameWithoutRedSpanTakesNoNeighbour) {
  std::vector<FrameBrightness> frames{frame(1000, 10, 1100), frame(1000, 30, 1300)};
  frames[0].channel_span[0] = 0;
  const auto out = smooth_roll_brightness(frames, testing::builtin_tables());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0].g, 1100);
  // Frame 1 still compares itself with frame 0 on its own scale.
  EXPECT_EQ((*out)[1].g, 1200);
}

TEST(RollSmoothing, FramesBeyondTheSpanDoNotMeet) {
  // Five frames alike in tone; span 3, so frame 0 never meets frame 4.
  std::vector<FrameBrightness> frames;
  for (int64_t g : {1000, 1000, 1000, 1000, 2000}) frames.push_back(frame(1000, 0, g));
  const auto out = smooth_roll_brightness(frames, testing::builtin_tables());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0].g, 1000);                             // frames 1..3: all 1000
  EXPECT_EQ((*out)[1].g, (1000 + 1000 + 1000 + 1000 + 2000) / 5);  // 1200, with frame 0's new value
  EXPECT_EQ((*out)[2].g, (1000 + 1200 + 1000 + 1000 + 2000) / 5);  // 1240
  EXPECT_EQ((*out)[3].g, (1000 + 1200 + 1240 + 1000 + 2000) / 5);  // 1288
  EXPECT_EQ((*out)[4].g, (2000 + 1200 + 1240 + 1288) / 4);         // 1432: frames 1..3 only
}

}  // namespace
}  // namespace ostrel::legacy
