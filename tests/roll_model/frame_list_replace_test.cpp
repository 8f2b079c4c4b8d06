// Replacing a roll's frame list with a new detection: room kept around the
// frames placed by hand, numbers (and with them the edits) inherited from
// the nearest old frame, new numbers in roll order.
#include "roll_model/frame_list_replace.h"

#include "support/frame_spans.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::gui {
namespace {

using ostrel::testing::centres;
using ostrel::testing::numbers;
using pipeline::FrameSpan;

// The frame length handed to replaced_frame_list. The limits in the case names follow from it: a
// detection inherits a number below half of it, 2880, and 4608 is 0.8 of it.
constexpr float L = 5760.0f;

// Detections leave the number at 0, since the call hands numbers out; old frames pass theirs.
FrameSpan at(float centre, uint32_t number = 0, bool fixed = false) {
  return ostrel::testing::span(centre, L, number, fixed);
}

TEST(FrameListReplace, NumbersFollowTheNearestOldFrame) {
  struct Case {
    const char* name;
    std::vector<FrameSpan> old_frames;
    std::vector<FrameSpan> detected;
    bool keep_fixed;
    std::vector<float> centres;
    std::vector<uint32_t> numbers;
    // The counter after the call: it moves once per new number and stays put for an inherited one.
    // In the first case 4500 and 15300 take 10 and 11 around the fixed 3, which leaves 12.
    uint32_t next_after;
  };
  // next_frame_number starts at 10 in every case.
  const Case cases[] = {
      {"room around a fixed frame: 300 <= 4608 is dropped",
       {at(10000, 3, true)},
       {at(10300), at(15300), at(4500)},
       true,
       {4500, 10000, 15300},
       {10, 3, 11},
       12},
      {"2000 < 2880 inherits frame 4", {at(20000, 4)}, {at(22000)}, false, {22000}, {4}, 10},
      {"3000 >= 2880 is a new frame", {at(20000, 4)}, {at(23000)}, false, {23000}, {10}, 11},
      {"exactly half a frame length is a new frame", {at(20000, 4)}, {at(22880)}, false, {22880}, {10}, 11},
      {"two near one old frame: the first in roll order takes it",
       {at(20000, 4)},
       {at(21000), at(19500)},
       false,
       {19500, 21000},
       {4, 10},
       11},
      {"equal distances: the earlier old frame wins",
       {at(10000, 1), at(12000, 2)},
       {at(11000)},
       false,
       {11000},
       {1},
       10},
      {"detections arrive out of order and are sorted",
       {},
       {at(30000), at(10000), at(20000)},
       false,
       {10000, 20000, 30000},
       {10, 11, 12},
       13},
      {"keep fixed off drops a fixed frame and its room", {at(10000, 3, true)}, {at(10300)}, false, {10300}, {3}, 10},
      {"a fixed frame is never taken by a detection",
       {at(10000, 3, true)},
       {at(16000)},
       true,
       {10000, 16000},
       {3, 10},
       11},
      {"an empty detection with keep fixed off empties the list", {at(10000, 1), at(16000, 2)}, {}, false, {}, {}, 10},
  };
  for (const Case& c : cases) {
    // Set afresh for each case, because the call advances it through the reference.
    uint32_t next = 10;
    const std::vector<FrameSpan> got = replaced_frame_list(c.old_frames, c.detected, L, c.keep_fixed, next);
    // Exact float equality works here because the whole-number centres come through unchanged;
    // comparing vectors checks roll order as well.
    EXPECT_EQ(centres(got), c.centres) << c.name;
    EXPECT_EQ(numbers(got), c.numbers) << c.name;
    EXPECT_EQ(next, c.next_after) << c.name;
  }
}

TEST(FrameListReplace, AFixedFrameKeepsItsWindowAndNumber) {
  // The window is 5998 columns wide, not L, and its middle is 10000 rather than 10000.5, so a
  // window rebuilt from the centre and L would not compare equal.
  const FrameSpan fixed{10000.5f, 7001, 12999, 3, true};
  uint32_t next = 5;
  // The detection at 4000 lies 6000.5 from the fixed centre and so stays; the one at 30500 is 500
  // from old frame 4 and inherits its number.
  const std::vector<FrameSpan> got = replaced_frame_list({fixed, at(30000, 4)}, {at(4000), at(30500)}, L, true, next);
  // Stops the test here on a wrong size, since the checks below index up to got[2].
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], fixed) << "unchanged, window and all";
  EXPECT_EQ(got[2].number, 4u);
  EXPECT_FALSE(got[2].fixed) << "a detected frame is not fixed";
}

}  // namespace
}  // namespace ostrel::gui
