// The roll-base job's rules: which frames the measurement needs and when a
// new base counts as a change.
#include "gui/roll/roll_base_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

TEST(RollBaseJob, TheFrameSetNeedsTwoFramesBelowTheScannedWidth) {
  using pipeline::FrameSpan;
  const std::vector<FrameSpan> frames = {{500, 100, 900, 1, false},
                                         {1500, 1100, 1900, 2, false},
                                         {2500, 2100, 2900, 0, false},
                                         {3500, 3100, 3000, 3, false}};
  EXPECT_EQ(frame_set_key(frames, 2000), (std::array<uint64_t, 3>{2, 2000, 1200}));
  EXPECT_FALSE(frame_set_key(frames, 1900)) << "frame 2 ends at the width: one frame left";
  EXPECT_FALSE(frame_set_key({frames[0]}, 5000)) << "one frame has no gap";
  EXPECT_EQ(frame_set_key(frames, 3001), (std::array<uint64_t, 3>{3, 3001, 4300}))
      << "the unnumbered frame is left out";
}

// While a scan still adds columns, the base is read only between frames
// whose places have settled, and only in gaps as narrow as frames on the
// pitch leave; a finished roll reads every gap between its frames.
TEST(RollBaseJob, AGrowingRollIsReadBetweenItsSettledFramesAlone) {
  using pipeline::FrameSpan;
  RollSession roll;
  roll.frame_length_px = 3600;
  // At a width of 50000 the tail threshold is 39000.
  roll.frames = {{5000, 3200, 6800, 1, false},
                 {8700, 6900, 10500, 2, false},
                 {38000, 36200, 39800, 3, false},
                 {41700, 39900, 43500, 4, false}};
  const auto centres = [](const std::vector<FrameSpan>& frames) {
    std::vector<float> out;
    for (const FrameSpan& f : frames) out.push_back(f.center_x);
    return out;
  };
  roll.scan_adds_columns = true;
  EXPECT_EQ(centres(roll_base_frames(roll, 50000)), (std::vector<float>{5000, 8700, 38000}));
  EXPECT_EQ(roll_base_widest_gap(roll), 1260u);
  roll.scan_adds_columns = false;
  EXPECT_EQ(centres(roll_base_frames(roll, 50000)), (std::vector<float>{5000, 8700, 38000, 41700}));
  EXPECT_EQ(roll_base_widest_gap(roll), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(centres(roll_base_frames(roll, 43500)), (std::vector<float>{5000, 8700, 38000}))
      << "a frame that reaches the width is not wholly scanned";
}

// The frames on the list are those the last detection placed: whether
// their places have settled is judged at the columns it covered, not at
// those the scan has written since, as the next detection moves the frames
// near that detection's end however far the scan went on meanwhile.
TEST(RollBaseJob, AFrameSettlesAtTheColumnsTheDetectionThatPlacedItCovered) {
  using pipeline::FrameSpan;
  RollSession roll;
  roll.frame_length_px = 3600;
  roll.scan_adds_columns = true;
  roll.frames = {{5000, 3200, 6800, 1, false},
                 {8700, 6900, 10500, 2, false},
                 {12400, 10600, 14200, 3, false},
                 {16100, 14300, 17900, 4, true}};
  const auto numbers = [](const std::vector<FrameSpan>& frames) {
    std::vector<uint32_t> out;
    for (const FrameSpan& f : frames) out.push_back(f.number);
    return out;
  };
  struct Case {
    uint32_t detected, width;
    std::vector<uint32_t> read;
    const char* why;
  };
  // At a frontier f the tail threshold is f - 11000.
  const Case cases[] = {
      {0, 50000, {1, 2, 3, 4}, "no detection of this scan placed them: the width holds"},
      {50000, 50000, {1, 2, 3, 4}, "the detection saw the whole width"},
      {21000,
       50000,
       {1, 2},
       "frame 3 lies past the threshold of the detection's columns, and the hand-placed 4 after it"},
      {17000, 50000, {1}, "frame 2 too"},
      {25000, 20000, {1, 2}, "the written width is the lesser"},
      {24000, 50000, {1, 2, 3, 4}, "frame 3 below the threshold, frame 4 placed by hand"},
  };
  for (const Case& c : cases) {
    roll.detected_frontier = c.detected;
    EXPECT_EQ(numbers(roll_base_frames(roll, c.width)), c.read) << c.why;
  }
}

// A base read while the roll grows is taken only when most of its gaps,
// and two at least, read as it: the even split of a roll's first gaps
// between film and pictures gives a median that is neither.
TEST(RollBaseJob, AGrowingRollTakesABaseMostOfItsGapsAgreeOn) {
  struct Case {
    uint64_t gaps, agreeing;
    bool taken;
  };
  const Case cases[] = {
      {1, 1, false}, {2, 0, false}, {2, 1, false}, {2, 2, true},
      {3, 2, true},  {4, 2, false}, {7, 5, true},  {0, 0, false},
  };
  for (const Case& c : cases) {
    legacy::RollBase base;
    base.gaps = c.gaps;
    base.agreeing = c.agreeing;
    EXPECT_EQ(growing_roll_base_confirmed(base), c.taken) << c.agreeing << " of " << c.gaps;
  }
}

TEST(RollBaseJob, AChangeIsMoreThanTheToleranceOfTheOldValue) {
  struct Case {
    float before, now;
    bool moved;
  };
  const Case cases[] = {
      {200, 202, false},
      {200, 202.01f, true},
      {200, 197.9f, true},
      {0.5f, 0.51f, false},
      {0.5f, 0.52f, true},
      {1.0f, 1.01f, false},
      {std::numeric_limits<float>::quiet_NaN(), 0.005f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roll_base_moved({c.before, 100, 100}, {c.now, 100, 100}), c.moved) << c.before << " -> " << c.now;
    EXPECT_EQ(roll_base_moved({100, 100, c.before}, {100, 100, c.now}), c.moved) << "blue " << c.before;
  }
}

}  // namespace
}  // namespace ostrel::gui
