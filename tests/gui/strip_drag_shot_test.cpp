// A frame box dragged on the roll strip in the real window: the pointer is
// pressed on the second frame's left edge and moved right while held; the
// screenshot, taken with the button still down, shows that box in yellow at
// its new place.
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/platform/window.h"
#include "library/location.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::gui {
namespace {

// The hidden window has no pointer of its own: the press and the moves are
// put into the frame's input after the window toolkit has read it.
void hold_pointer(ImVec2 at, bool pressed_now, float moved) {
  // These fields are overwritten on every dragged frame, since the toolkit's own reading would
  // otherwise show no button held.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  io.MouseDown[0] = true;
  // True in the first frame only: the press is an edge, while MouseDown stays set for the whole
  // drag. The duration follows the same split, 0 for the press and above 0 while held.
  io.MouseClicked[0] = pressed_now;
  io.MouseDownDuration[0] = pressed_now ? 0.0f : 0.1f;
  if (pressed_now) io.MouseClickedPos[0] = at;
  io.MouseDelta = ImVec2(moved, 0.0f);
  // ImGui works out the hovered window when a frame begins, before the position above is written,
  // so it is set by hand. The lookup finds the window only once it has been drawn, which the
  // frames before the drag see to.
  GImGui->HoveredWindow = ImGui::FindWindowByName("##frame_view");
  GImGui->NavDisableMouseHover = false;
}

std::array<int, 3> pixel(const RgbaImage& image, int x, int y) {
  const uint8_t* px = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return {px[0], px[1], px[2]};
}

TEST(StripDragShot, TheDraggedFrameBoxIsYellow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string picture = "gui.StripDragShot.TheDraggedFrameBoxIsYellow";
  ostrel::testing::TempHome home(picture);
  // The cached location is dropped after the temporary home is set up, so that the next lookup
  // does not use an earlier one.
  library::reset_library_location_cache();
  const auto scan = testing::write_test_roll(home.path() / "image.tiff");
  // Held outside the callbacks so that the roll and its viewer can still be read after the window
  // has closed.
  std::shared_ptr<AppState> state;
  int ready_frames = 0;
  int drag_frames = 0;
  constexpr int steps = 6;
  constexpr float step_points = 12.0f;
  float press_x = 0.0f, press_y = 0.0f;
  RgbaImage last;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        state = std::make_shared<AppState>(context, StartupInputs{});
        RollSession roll;
        roll.id = 1;
        roll.folder = home.path();
        roll.scan = scan;
        roll.frame_length_px = static_cast<float>(testing::test_frame_width);
        roll.frames = testing::test_roll_frames();
        roll.next_frame_number = static_cast<uint32_t>(roll.frames.size()) + 1;
        roll.roll_length->store(testing::test_roll_length);
        roll.detected_frontier = testing::test_roll_length;
        roll.session.scan.name = "Harbour walk";
        state->rolls.push_back(std::move(roll));
        // Must equal the id given to the roll above, so that this roll is the one shown.
        state->current_roll = 1;
        state->main_tab = MainTab::Scan;
        return WindowCallbacks{
            [&](bool) {
              RollSession& r = state->rolls.front();
              // The drag starts only after three frames with at least three tiles in the cache, so
              // the viewer exists and has something to draw. While tiles are missing, each frame
              // sleeps 5 ms to give them time; max_frames bounds the wait.
              if (ready_frames < 3) {
                update(*state);
                if (frame_work(r).viewer && frame_work(r).viewer->texture_cache.size() >= 3) ++ready_frames;
                else std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
              }
              const TileViewer& v = *frame_work(r).viewer;
              if (drag_frames == 0) {
                // Turns an image column into a screen position, plus one point to land just inside
                // the edge: column 1,000 at zoom 0.1 lies 101 points right of the view's left
                // side. It is worked out once, so the press point stays fixed while the box moves.
                press_x = v.draw_rect.min_x + static_cast<float>(testing::test_frame_starts[1]) * v.zoom + 1.0f;
                press_y = (v.draw_rect.min_y + v.draw_rect.max_y) / 2.0f;
              }
              // No movement in the press frame, then 12 points in each of frames 1 to 6, 72 in
              // all. Later frames pass 0, matching the position, which min holds at the sixth
              // step.
              const float moved = drag_frames == 0 ? 0.0f : step_points;
              hold_pointer(ImVec2(press_x + step_points * static_cast<float>(std::min(drag_frames, steps)), press_y),
                           drag_frames == 0, drag_frames <= steps ? moved : 0.0f);
              // Runs after the pointer is set, so the screen handles this frame's input and not
              // the toolkit's.
              update(*state);
              ++drag_frames;
            },
            [&] { return drag_frames >= steps + 4; },
            {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 800, .on_last_frame = [&](const RgbaImage& i) { last = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GE(ready_frames, 3) << "the tiles never arrived";
  ASSERT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + picture + ".png", last).ok());

  const RollSession& r = state->rolls.front();
  const TileViewer& v = *frame_work(r).viewer;
  // The 72 points are turned back into image columns: at zoom 0.1 they are 720 columns.
  const float moved_columns = step_points * steps / v.zoom;
  const pipeline::FrameSpan& f = r.frames[1];
  // The centre is kept as a float and may be off by one column; the start is a whole column and
  // must match the rounded distance exactly.
  EXPECT_NEAR(f.center_x,
              static_cast<float>(testing::test_frame_starts[1] + testing::test_frame_width / 2) + moved_columns, 1.0f);
  EXPECT_EQ(f.x_start, testing::test_frame_starts[1] + static_cast<uint32_t>(std::lround(moved_columns)));

  // The dragged box's left edge is yellow at its new place; the first
  // frame's box stays white.
  const int y = static_cast<int>((v.draw_rect.min_y + v.draw_rect.max_y) / 2);
  // Looks at five pixels around the expected column, since rounding and the width of the line can
  // shift the edge by a pixel or two.
  const auto found = [&](float column, auto&& wanted) {
    const int x = static_cast<int>(std::lround(v.draw_rect.min_x + column * v.zoom));
    for (int dx = -2; dx <= 2; ++dx)
      if (wanted(pixel(last, x + dx, y))) return true;
    return false;
  };
  // Blue tells the two colours apart: below 80 for yellow, above 200 for white, so no pixel can
  // pass as both.
  const auto yellow = [](std::array<int, 3> p) { return p[0] > 200 && p[1] > 180 && p[2] < 80; };
  const auto white = [](std::array<int, 3> p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  EXPECT_TRUE(found(static_cast<float>(f.x_start), yellow)) << "the dragged box";
  EXPECT_TRUE(found(static_cast<float>(testing::test_frame_starts[0]), white)) << "the first frame's box";
  // Only the box being dragged may turn yellow, so the first frame's edge is checked for the
  // absence of yellow as well.
  EXPECT_FALSE(found(static_cast<float>(testing::test_frame_starts[0]), yellow));
}

}  // namespace
}  // namespace ostrel::gui
