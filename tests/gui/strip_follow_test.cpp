// The strip's view of a roll being scanned, worked out for the three ways
// it follows the scan.
#include "gui/frame_view/strip_follow.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

TEST(StripFollow, TheViewKeepsTheGrowingEndOrTheWholeRollInSight) {
  const ImVec2 view(1000, 600);
  const uint32_t height = 3840;
  const float full_height = (600 - 2 * strip_fit_margin) / 3840.0f;
  EXPECT_FALSE(follow_strip(StripFollow::none, view, 40'000, height)) << "the photographer's own view";
  EXPECT_FALSE(follow_strip(StripFollow::growing_end, view, 0, height)) << "nothing written yet";
  // A short roll, shown whole at its full height: the two follows agree.
  for (const StripFollow f : {StripFollow::growing_end, StripFollow::whole_roll}) {
    const auto shown = follow_strip(f, view, 2'000, height);
    const auto whole = fit_strip(view, 2'000, height);
    ASSERT_TRUE(shown && whole);
    EXPECT_FLOAT_EQ(shown->zoom, whole->zoom);
    EXPECT_FLOAT_EQ(shown->pan[0], whole->pan[0]);
    EXPECT_FLOAT_EQ(shown->zoom, full_height);
  }
  // A long one: its newest column at the view's right margin, at full height.
  for (const uint32_t columns : {10'000u, 40'000u}) {
    const auto end = follow_strip(StripFollow::growing_end, view, columns, height);
    ASSERT_TRUE(end);
    EXPECT_FLOAT_EQ(end->zoom, full_height);
    EXPECT_NEAR(end->pan[0] + end->zoom * static_cast<float>(columns), view.x - strip_fit_margin, 0.01f);
    EXPECT_FLOAT_EQ(end->pan[1], strip_fit_margin);
    // The whole roll instead: all of it between the margins.
    const auto whole = follow_strip(StripFollow::whole_roll, view, columns, height);
    ASSERT_TRUE(whole);
    EXPECT_LT(whole->zoom, full_height);
    EXPECT_GE(whole->pan[0], strip_fit_margin - 0.01f);
    EXPECT_LE(whole->pan[0] + whole->zoom * static_cast<float>(columns), view.x - strip_fit_margin + 0.01f);
  }
}

}  // namespace
}  // namespace ostrel::gui
