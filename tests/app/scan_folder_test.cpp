// The frame window's width from the roll's aspect setting and height.
#include "app/scan_folder.h"

#include <gtest/gtest.h>

namespace ostrel::app {
namespace {

TEST(FrameWindowWidth, RatioTimesHeightWithinItsBounds) {
  struct Case {
    uint32_t w, h, height;
    float expected;
  };
  const Case cases[] = {
      {3, 2, 1800, 2700}, {3, 2, 1000, 2048}, {5, 1, 1800, 7680}, {0, 2, 1800, 2700},
      {3, 0, 1800, 2700}, {8, 15, 3840, 2048}, {7, 2, 3840, 13440}, {9, 1, 3840, 16384},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frame_window_width(c.w, c.h, c.height), c.expected) << c.w << ":" << c.h << " at " << c.height;
}

}  // namespace
}  // namespace ostrel::app
