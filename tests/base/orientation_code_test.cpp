/*
 * Checks how quarter turns and two mirrors are packed into one small code, first by worked values
 * and then by applying each step to all 16 codes.
 */
#include "base/orientation_code.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

TEST(OrientationCode, OfPutsTheTurnsInTheLowBitsAndEachMirrorInItsOwn) {
  struct Case {
    unsigned turns;
    bool left_right;
    bool top_bottom;
    uint8_t code;
  };
  // Turns count modulo 4 in the two low bits, left-right adds 4 and top-bottom adds 8: 255 turns
  // leave 3, and with both mirrors 3 + 4 + 8 = 15.
  const std::vector<Case> cases{
      {0, false, false, 0}, {1, false, false, 1}, {3, false, false, 3},  {4, false, false, 0},
      {5, false, false, 1}, {0, true, false, 4},  {0, false, true, 8},   {2, true, true, 14},
      {3, true, false, 7},  {1, false, true, 9},  {255, true, true, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(orientation_code_of(c.turns, c.left_right, c.top_bottom), c.code)
        << c.turns << " turns, " << c.left_right << " left-right, " << c.top_bottom << " top-bottom";
}

TEST(OrientationCode, AStepOnAComposedCodeMatchesTheStepOnItsParts) {
  for (unsigned turns = 0; turns < 4; ++turns) {
    for (const bool lr : {false, true}) {
      for (const bool tb : {false, true}) {
        const uint8_t code = orientation_code_of(turns, lr, tb);
        EXPECT_EQ(orientation_code_after(code, OrientationStep::mirror_left_right), orientation_code_of(turns, !lr, tb));
        EXPECT_EQ(orientation_code_after(code, OrientationStep::mirror_top_bottom), orientation_code_of(turns, lr, !tb));
        // Under exactly one mirror a clockwise turn as shown is stored anticlockwise.
        const unsigned clockwise = lr != tb ? turns + 3 : turns + 1;
        // The count may run past 3 here, and orientation_code_of wraps it: 2 turns under one
        // mirror become 5, stored as 1.
        EXPECT_EQ(orientation_code_after(code, OrientationStep::turn_clockwise), orientation_code_of(clockwise, lr, tb));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
