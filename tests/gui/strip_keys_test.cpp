// The roll strip following the keys on the Scan tab: a step along the strip
// (Right, Left) or a nudge of a frame window (Ctrl+Right, Ctrl+Left)
// scrolls the strip so that the frame moved to stands at least 24 points
// inside the view, mending only the side it would leave by.
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/strip_follow.h"
#include "gui/platform/input_feed.h"
#include "headless_ui.h"
#include "library/location.h"
#include "roll_window.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <vector>

namespace ostrel::gui {
namespace {

// A view 1000 points wide from x = 100, a roll drawn from its left edge
// at one point a column.
TEST(StripScroll, TheFrameComesTwentyFourPointsInOnTheSideItLeavesBy) {
  struct Case {
    const char* what;
    float frame_length;
    float center_x;
    float moved;  // the pan's change
  };
  const Case cases[] = {
      {"well inside", 500, 600, 0},
      {"cut on the left", 500, 100, 174},
      {"20 points in on the left", 500, 270, 4},
      {"exactly 24 points in on the left", 500, 274, 0},
      {"cut on the right", 500, 900, -174},
      {"20 points in on the right", 500, 730, -4},
      // Only one side is mended: the left edge is shown.
      {"wider than the view, cut on both sides", 1500, 600, 174},
  };
  for (const Case& c : cases) {
    TileViewer v;
    v.visible_rect = {100, 0, 1100, 500};
    v.pan = {0, 10};
    v.draw_rect = {100, 10, 100 + 5000, 10 + 400};
    v.zoom = 1.0f;
    v.frame_length = c.frame_length;
    v.follow = StripFollow::growing_end;
    scroll_strip_to_frame(v, c.center_x);
    EXPECT_FLOAT_EQ(v.pan[0], c.moved) << c.what;
    EXPECT_FLOAT_EQ(v.pan[1], 10) << c.what;
    EXPECT_FLOAT_EQ(v.draw_rect.min_x, 100 + c.moved) << c.what << ": the roll stands where it is now drawn";
    EXPECT_EQ(v.follow, c.moved == 0 ? StripFollow::growing_end : StripFollow::none)
        << c.what << ": a scroll ends following the scan, as a pan by hand does";
  }
  // Before the strip has drawn there is nothing to scroll by.
  TileViewer fresh;
  fresh.frame_length = 500;
  scroll_strip_to_frame(fresh, 100);
  EXPECT_EQ(fresh.pan[0], 0.0f);
}

// Six frames of 700 columns on the test roll, open on the Scan tab and
// zoomed in so that one frame fills most of the view.
constexpr float frame_length = 700;
constexpr float zoom = 1.3f;

class StripFollowsKeys : public ::testing::Test {
 protected:
  StripFollowsKeys() : home_(ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
    RollSession roll;
    roll.id = 1;
    roll.folder = home_.path();
    roll.scan = testing::write_test_roll(home_.path() / "image.tiff");
    roll.roll_length->store(testing::test_roll_length);
    roll.detected_frontier = testing::test_roll_length;
    roll.last_detection_frontier = static_cast<int32_t>(testing::test_roll_length);
    roll.frame_length_px = frame_length;
    for (uint32_t n = 1; n <= 6; ++n) {
      const uint32_t start = 50 + (n - 1) * 750;
      roll.frames.push_back({static_cast<float>(start) + frame_length / 2, start, start + 700, n, false});
    }
    roll.next_frame_number = 7;
    roll.selected = {1};
    roll.selection_anchor = 1;
    roll.last_clicked = 1;
    ui_.state().rolls.push_back(std::move(roll));
    ui_.state().current_roll = 1;
    ui_.state().main_tab = MainTab::Scan;
    ui_.settle();
    // Frame 1 in the middle of the view.
    TileViewer& v = viewer();
    v.fit_pending = false;
    v.follow = StripFollow::none;
    v.zoom = zoom;
    const float middle = (v.visible_rect.min_x + v.visible_rect.max_x) / 2;
    const float view_left = v.draw_rect.min_x - v.pan[0];
    v.pan[0] = middle - view_left - zoom * frame(1).center_x;
    ui_.settle();
  }
  ~StripFollowsKeys() override { library::reset_library_location_cache(); }

  RollSession& roll() { return ui_.state().rolls.front(); }
  TileViewer& viewer() {
    EXPECT_TRUE(frame_work(roll()).viewer);
    return *frame_work(roll()).viewer;
  }
  const pipeline::FrameSpan& frame(uint32_t n) {
    for (const pipeline::FrameSpan& f : roll().frames)
      if (f.number == n) return f;
    ADD_FAILURE() << "no frame " << n;
    return roll().frames.front();
  }
  // The frame's window on the screen as the strip last drew it.
  float left_edge(uint32_t n) { return viewer().draw_rect.min_x + zoom * (frame(n).center_x - frame_length / 2); }
  float right_edge(uint32_t n) { return left_edge(n) + zoom * frame_length; }

  void tap(int key, bool ctrl = false) {
    InputFeed& feed = ui_.input();
    const int mods = ctrl ? GLFW_MOD_CONTROL : 0;
    if (ctrl) feed.key(GLFW_KEY_LEFT_CONTROL, KeyAction::press, 0);
    feed.key(key, KeyAction::press, mods);
    feed.key(key, KeyAction::release, mods);
    if (ctrl) feed.key(GLFW_KEY_LEFT_CONTROL, KeyAction::release, mods);
    ASSERT_TRUE(ui_.frames_until_handed_over());
  }

  ostrel::testing::TempHome home_;
  testing::HeadlessUi ui_{testing::scannerless_inputs()};
};

TEST_F(StripFollowsKeys, StepsAlongTheStripKeepTheSelectedFrameInView) {
  const TileViewer& v = viewer();
  ASSERT_LT(v.visible_rect.max_x - v.visible_rect.min_x, 2 * zoom * frame_length) << "one frame fills the view";
  ASSERT_GT(left_edge(1), v.visible_rect.min_x + 24);
  ASSERT_GT(right_edge(2), v.visible_rect.max_x) << "frame 2 starts out of view";
  const float right_in = v.visible_rect.max_x - frame_scroll_margin;
  const float left_in = v.visible_rect.min_x + frame_scroll_margin;
  for (uint32_t n = 2; n <= 4; ++n) {
    tap(GLFW_KEY_RIGHT);
    ASSERT_EQ(roll().last_clicked, n);
    EXPECT_EQ(roll().selected, (std::set<uint32_t>{n}));
    EXPECT_NEAR(right_edge(n), right_in, 0.5f) << "frame " << n << " brought in on the right";
  }
  // Back to frame 1: each left edge is brought 24 points in.
  for (uint32_t n = 3; n >= 1; --n) {
    tap(GLFW_KEY_LEFT);
    ASSERT_EQ(roll().last_clicked, n);
    EXPECT_NEAR(left_edge(n), left_in, 0.5f) << "frame " << n << " brought in on the left";
  }
}

TEST_F(StripFollowsKeys, ANudgeKeepsTheCursorFrameInView) {
  const TileViewer& v = viewer();
  const float right_in = v.visible_rect.max_x - frame_scroll_margin;
  const float left_in = v.visible_rect.min_x + frame_scroll_margin;
  // Frame 1 brought to the view's right edge by hand, then nudged right:
  // its window moves 25 columns, and the strip with it.
  viewer().pan[0] += right_in - right_edge(1);
  ui_.settle();
  ASSERT_NEAR(right_edge(1), right_in, 0.5f);
  const float centre = frame(1).center_x;
  tap(GLFW_KEY_RIGHT, true);
  ASSERT_FLOAT_EQ(frame(1).center_x, centre + 25) << "the window moved";
  EXPECT_NEAR(right_edge(1), right_in, 0.5f) << "and stays in view on the right";
  // Now at the view's left edge, nudged left twice.
  viewer().pan[0] += left_in - left_edge(1);
  ui_.settle();
  tap(GLFW_KEY_LEFT, true);
  tap(GLFW_KEY_LEFT, true);
  ASSERT_FLOAT_EQ(frame(1).center_x, centre - 25);
  EXPECT_NEAR(left_edge(1), left_in, 0.5f) << "and stays in view on the left";
}

}  // namespace
}  // namespace ostrel::gui
