// What a frame detection's answer means for the frame list: the aspect its
// frame length names, and the merge of a scan's growing tail.
#include "roll_model/detected_frames.h"

#include "support/frame_spans.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

using ostrel::testing::centres;
using ostrel::testing::span;
using pipeline::FrameSpan;

TEST(DetectionResult, TheDetectorsFrameLengthNamesTheAspect) {
  struct Case {
    uint32_t height;
    float length;
    std::pair<uint32_t, uint32_t> aspect;
  };
  const Case cases[] = {
      {4000, 3000, {3, 4}}, {4000, 6000, {3, 2}}, {4000, 8000, {2, 1}}, {4000, 10833, {65, 24}}, {4000, 10834, {3, 2}},
      {4000, 5000, {3, 2}}, {4000, 0, {3, 2}},    {2400, 2048, {3, 4}},  // the lower bound, not 1800
      {2400, 1800, {3, 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aspect_for_frame_length(c.length, c.height), c.aspect) << c.height << " rows, length " << c.length;
}

TEST(DetectionResult, TheScanTailIsTakenFromTheDetector) {
  EXPECT_EQ(merge_tail_threshold(50000, 3600), 39000.0) << "0.3 p = 1080 is below 2000";
  EXPECT_EQ(merge_tail_threshold(100000, 10000), 100000.0 - (3000 + 5000 + 20000));

  const float p = 3600;
  struct Case {
    const char* name;
    std::vector<FrameSpan> frames;
    std::vector<FrameSpan> detected;
    std::vector<float> centres;
    std::vector<uint32_t> numbers;
  };
  const Case cases[] = {
      {"below the threshold stays; at it the detection takes its place",
       {span(38999, p, 1), span(39000, p, 2)},
       {span(42000, p)},
       {38999, 42000},
       {1, 7}},
      {"a fixed frame in the tail stays", {span(39000, p, 2, true)}, {span(39100, p)}, {39000}, {2}},
      {"exactly 0.8 p from a kept frame is dropped", {span(30000, p, 1)}, {span(32880, p)}, {30000}, {1}},
      {"0.8 p + 1 is added", {span(30000, p, 1)}, {span(32881, p)}, {30000, 32881}, {1, 7}},
      {"detections crowding each other: the first wins",
       {},
       {span(44000, p), span(45000, p), span(48000, p)},
       {44000, 48000},
       {7, 8}},
      {"new frames are numbered in roll order after sorting",
       {span(10000, p, 3)},
       {span(45000, p), span(41000, p)},
       {10000, 41000, 45000},
       {3, 7, 8}},
      // The detector's new view of a frame in the tail is the same frame.
      {"a tail frame found again keeps its number",
       {span(30000, p, 1), span(40000, p, 2), span(44000, p, 3)},
       {span(40100, p), span(43900, p), span(47500, p)},
       {30000, 40100, 43900, 47500},
       {1, 2, 3, 7}},
      {"half a frame length away is another frame", {span(44000, p, 2)}, {span(45800, p)}, {45800}, {7}},
      {"each number once: the second detection near it is new",
       {span(44000, p, 2)},
       {span(42300, p), span(45500, p)},
       {42300, 45500},
       {2, 7}},
  };
  for (const Case& c : cases) {
    uint32_t next = 7;
    const std::vector<FrameSpan> got = merged_frame_list(c.frames, c.detected, p, 50000, next);
    EXPECT_EQ(centres(got), c.centres) << c.name;
    std::vector<uint32_t> numbers;
    for (const FrameSpan& f : got) numbers.push_back(f.number);
    EXPECT_EQ(numbers, c.numbers) << c.name;
  }
}

// A merge keeps the frames the detection before it had settled; one that
// detection saw in its tail, cut where the columns it read ended, is placed
// again by the new detection, which sees the film after it.
TEST(DetectionResult, AFrameTheLastDetectionOnlyGuessedIsPlacedAgain) {
  const float p = 3600;
  // Found at a frontier of 40000 (tail threshold 29000): frame 1 settled,
  // frame 2 guessed at the end of what that detection read.
  const std::vector<FrameSpan> frames{span(20000, p, 1), span(33000, p, 2)};
  // The next detection at 50000 (threshold 39000) sees frame 2 elsewhere.
  const std::vector<FrameSpan> detected{span(20100, p), span(34500, p), span(38200, p)};
  struct Case {
    uint32_t kept_frontier;
    std::vector<float> centres;
    std::vector<uint32_t> numbers;
  };
  const Case cases[] = {
      {40000, {20000, 34500, 38200}, {1, 2, 7}},  // the frontier that placed them
      {50000, {20000, 33000, 38200}, {1, 2, 7}},  // the new one would keep the guess
  };
  for (const Case& c : cases) {
    uint32_t next = 7;
    const std::vector<FrameSpan> got = merged_frame_list(frames, detected, p, c.kept_frontier, next);
    EXPECT_EQ(centres(got), c.centres) << c.kept_frontier;
    EXPECT_EQ(ostrel::testing::numbers(got), c.numbers) << c.kept_frontier;
  }
}

TEST(SettledFrames, AFrameSettlesOnceScannedWholeAndBehindTheTail) {
  const float p = 3600;
  // A frontier of 50000 puts the tail threshold at 39000.
  struct Case {
    const char* name;
    FrameSpan frame;
    bool settled;
  };
  const Case cases[] = {
      {"behind the threshold", span(38999, p, 1), true},
      {"at the threshold", span(39000, p, 1), false},
      {"placed by hand in the tail, scanned whole", span(48200, p, 1, true), true},
      {"placed by hand, cut by the frontier", span(48201, p, 1, true), false},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_place_settled(c.frame, 50000, p), c.settled) << c.name;
}

TEST(SettledFrames, TheSettledRunStopsAtTheFirstFrameThatMayMove) {
  const float p = 3600;
  const std::vector<FrameSpan> frames{span(30000, p, 3),       span(5000, p, 1),  span(12000, p, 0),
                                      span(44000, p, 4, true), span(20000, p, 2), span(40000, p, 5)};
  EXPECT_EQ(centres(settled_leading_frames(frames, 50000, p)), (std::vector<float>{5000, 20000, 30000}))
      << "in roll order, without the empty slot, up to frame 5 in the tail; frame 4 after it waits";
  EXPECT_TRUE(settled_leading_frames(frames, 5000, p).empty()) << "nothing is settled at the roll's start";
}

TEST(SettledFrames, TheWidestSettledGapIs35PercentOfAFrame) {
  EXPECT_EQ(widest_settled_gap(5760), 2016u);
  EXPECT_EQ(widest_settled_gap(2880), 1008u);
  EXPECT_EQ(widest_settled_gap(0), 0u);
  EXPECT_EQ(widest_settled_gap(std::numeric_limits<float>::quiet_NaN()), 0u);
}

}  // namespace
}  // namespace ostrel::gui
