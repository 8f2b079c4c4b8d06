// What a frame detection's answer means for the frame list: the aspect its
// frame length names, and the merge of a scan's growing tail.
#include "roll_model/detected_frames.h"

#include "support/frame_spans.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::gui
