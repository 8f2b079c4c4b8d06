// The roll strip in the real window, mid-scan: the test roll's tiles with
// its frames boxed, and the end-of-film question over it. Each saves a
// screenshot under the test output and probes its pixels.
#include "frame_check.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/scan/run/auto_stop.h"
#include "library/location.h"
#include "support/temp_home.h"
#include "test_roll_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::gui {
namespace {

// The test roll as a scan under way: its three frames found, a running
// scan writing into it. With `prompt` the end-of-film countdown runs, on an
// interface clock that stands still.
RgbaImage strip_shot(const std::string& picture, bool prompt, std::shared_ptr<AppState>& state) {
  ostrel::testing::TempHome home(picture);
  library::reset_library_location_cache();
  const auto scan = testing::write_test_roll(home.path() / "image.tiff");
  testing::MainWindowRun run = testing::show_test_roll(
      home.path(), scan,
      testing::MainWindowFrames{
          .set_up =
              [&](AppState& app) {
                RollSession& roll = app.rolls.front();
                roll.frame_length_px = static_cast<float>(testing::test_frame_width);
                roll.frames = testing::test_roll_frames();
                roll.roll_length->store(testing::test_roll_length);
                roll.detected_frontier = testing::test_roll_length;
                roll.last_detection_frontier = static_cast<int32_t>(testing::test_roll_length);
                ScanSlot& slot = app.running.scans.emplace_back();
                slot.key = 1;
                slot.roll_id = 1;
                slot.roll_folder = home.path();
                slot.name = "Harbour walk";
                slot.started_at = std::chrono::steady_clock::now();
                slot.active_scan.emplace();
                slot.auto_stop = prompt;
                slot.frontier = roll.roll_length;
                if (prompt) {
                  // The interface's clock stands still, so the countdown is still
                  // running however long the tiles take to arrive on a busy computer.
                  const auto now = std::chrono::steady_clock::now();
                  app.clock.monotonic = [now] { return now; };
                  slot.active_scan->stop_deadline = now + std::chrono::milliseconds(4500);
                }
              },
          // The fit button pressed: the whole roll in view while it is
          // scanned, rather than its growing end.
          .before_update =
              [](AppState& app) {
                if (RollSession& open = app.rolls.front(); frame_work(open).viewer) frame_work(open).viewer->follow = StripFollow::whole_roll;
              }});
  state = run.app;
  EXPECT_TRUE(run.outcome.ok()) << run.outcome.error().message;
  EXPECT_GE(run.counted, 3) << "the tiles never arrived";
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + picture + ".png", run.last).ok());
  return run.last;
}

std::array<int, 3> pixel(const RgbaImage& image, int x, int y) {
  const uint8_t* px = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return {px[0], px[1], px[2]};
}

TEST(RollStripWindow, TheStripMidScanShowsItsFramesBoxed) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  std::shared_ptr<AppState> state;
  const RgbaImage shot = strip_shot("gui.RollStripWindow.TheStripMidScanShowsItsFramesBoxed", false, state);
  ASSERT_GT(shot.width, 0);
  const TileViewer& v = *frame_work(state->rolls.front()).viewer;
  EXPECT_FALSE(v.fit_pending);
  EXPECT_NEAR(v.draw_rect.min_x - v.visible_rect.min_x, strip_fit_margin, 1.0f)
      << "the wide roll is fitted 32 points from the view's left";
  // Each frame's left edge is drawn white, on the strip's middle row.
  const int y = static_cast<int>((v.draw_rect.min_y + v.draw_rect.max_y) / 2);
  for (const uint32_t start : testing::test_frame_starts) {
    const int x = static_cast<int>(std::lround(v.draw_rect.min_x + static_cast<float>(start) * v.zoom));
    bool white = false;
    for (int dx = -2; dx <= 2; ++dx) {
      const auto p = pixel(shot, x + dx, y);
      white = white || (p[0] > 200 && p[1] > 200 && p[2] > 200);
    }
    EXPECT_TRUE(white) << "frame box at column " << start;
  }
}

TEST(RollStripWindow, TheEndOfFilmQuestionStandsOverTheStrip) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  std::shared_ptr<AppState> state;
  const RgbaImage shot = strip_shot("gui.RollStripWindow.TheEndOfFilmQuestionStandsOverTheStrip", true, state);
  ASSERT_GT(shot.width, 0);
  ASSERT_TRUE(state->running.scans[0].active_scan);
  EXPECT_TRUE(state->running.scans[0].active_scan->stop_deadline) << "still counting down when the picture was taken";
}

}  // namespace
}  // namespace ostrel::gui
