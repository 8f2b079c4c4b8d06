// The nominal frame length along the roll.
#include "pipeline/roll/frame_span.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

TEST(NominalFrameLength, AspectTimesHeightWithinItsBounds) {
  const struct {
    uint32_t w, h, height;
    float expected;
  } cases[] = {
      {3, 2, 3840, 5760},   // 35 mm at full height
      {0, 0, 3840, 5760},   // unset: 1.5 × height
      {0, 2, 2000, 3000},   // half unset counts as unset
      {9, 1, 3840, 16384},  // at most 16384 per 3840 rows
      {3, 2, 400, 2048},    // a short roll: never below 2048
      {3, 2, 480, 2048},    // the fixture roll: its upper bound is 2048 too
      {3, 2, 1367, 2051},   // 2050.5: halves round away from zero
      {16, 9, 2161, 3842},  // 3841.78 rounds up
  };
  for (const auto& c : cases)
    EXPECT_EQ(nominal_frame_length(c.w, c.h, c.height), c.expected) << c.w << ":" << c.h << " at " << c.height;
}

}  // namespace
}  // namespace ostrel::pipeline
