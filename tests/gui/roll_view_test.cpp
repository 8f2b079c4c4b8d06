// A roll in the real main window: its tiles streamed by the viewer and
// drawn through the film preview, checked on the rendered pixels.
#include "gui/frame_view/roll_view.h"
#include "base/display_gamma.h"
#include "frame_check.h"
#include "gui/frame_view/roll_frame_work.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "test_roll_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::gui {
namespace {

TEST(RollView, TileLevelsFollowTheZoom) {
  struct Case {
    float zoom;
    uint32_t level;
  };
  for (const Case& c :
       {Case{4.0f, 0}, Case{1.0f, 0}, Case{0.6f, 0}, Case{0.5f, 1}, Case{0.24f, 2}, Case{1e-6f, 13}, Case{0.0f, 13}}) {
    EXPECT_EQ(tile_level_for_zoom(c.zoom), c.level) << c.zoom;
  }
}

TEST(RollView, ARollComesBackAtItsViewOnlyOnceFitted) {
  ostrel::testing::TempHome home("roll_view_saved_view");
  RollSession roll;
  roll.scan = testing::write_uniform_tiles(home.path() / "image.tiff", 512, {testing::UniformTile{0, 3, 0, {1, 1, 1}}});
  ASSERT_TRUE(open_tile_viewer(roll, RepaintHandle()).ok());
  EXPECT_EQ(roll.roll_length->load(), 4u * 512u) << "the written tiles give the roll's length";
  EXPECT_TRUE(frame_work(roll).viewer->fit_pending);
  TileViewer* first = frame_work(roll).viewer.get();
  ASSERT_TRUE(open_tile_viewer(roll, RepaintHandle()).ok());
  EXPECT_EQ(frame_work(roll).viewer.get(), first) << "a roll keeps the viewer it has";
  frame_work(roll).viewer->zoom = 3.0f;
  drop_tile_viewer(roll);
  EXPECT_FALSE(roll.saved_view) << "left before it was fitted: fitted anew";

  ASSERT_TRUE(open_tile_viewer(roll, RepaintHandle()).ok());
  frame_work(roll).viewer->fit_pending = false;
  frame_work(roll).viewer->pan = {120.0f, 8.0f};
  frame_work(roll).viewer->zoom = 0.25f;
  drop_tile_viewer(roll);
  EXPECT_FALSE(frame_work(roll).viewer);
  ASSERT_TRUE(open_tile_viewer(roll, RepaintHandle()).ok());
  EXPECT_FALSE(frame_work(roll).viewer->fit_pending);
  EXPECT_EQ(frame_work(roll).viewer->pan, (std::array<float, 2>{120.0f, 8.0f}));
  EXPECT_EQ(frame_work(roll).viewer->zoom, 0.25f);
  EXPECT_EQ(frame_work(roll).viewer->texture_cache.size(), 0u);
}

TEST(RollView, AFrameThatTakesTilesAlsoDrawsThem) {
  ostrel::testing::TempHome home("roll_view_same_frame");
  library::reset_library_location_cache();
  testing::HeadlessUi ui;
  RollSession roll;
  roll.id = 4;
  roll.scan = testing::write_uniform_tiles(
      home.path() / "image.tiff", 512,
      {testing::UniformTile{0, 0, 0, {9000, 9000, 9000}}, testing::UniformTile{0, 1, 0, {9000, 9000, 9000}}});
  ui.state().rolls.push_back(std::move(roll));
  ui.state().current_roll = 4;
  // A window that sleeps until asked gets one repaint per finished tile:
  // the frame that takes a tile must show it, not the next.
  bool shown = false;
  for (int i = 0; i < 400 && !shown; ++i) {
    ui.frame();
    const TileViewer* v = frame_work(ui.state().rolls.front()).viewer.get();
    ASSERT_NE(v, nullptr);
    if (v->texture_cache.size() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    shown = true;
    for (const char* name : {"0/0/0", "0/1/0"}) {
      const auto info = ui.state().textures->info(name);
      if (info) {
        EXPECT_TRUE(info->uploaded) << name;
      }
    }
  }
  EXPECT_TRUE(shown);
}

// Shows the test roll (a slide film) in the main window until its three
// level-2 tiles are in, and checks the picture. With `break_preview` the
// preview's program does not compile: the view then shows the plain tiles,
// which for a slide with neutral levels look the same.
void check_test_roll_in_window(bool break_preview, const std::string& picture) {
  ostrel::testing::LogCapture log;
  ostrel::testing::TempHome home(picture);
  library::reset_library_location_cache();
  const auto scan = testing::write_test_roll(home.path() / "image.tiff");

  testing::MainWindowRun run =
      testing::show_test_roll(home.path(), scan, testing::MainWindowFrames{.after_update = [&](AppState& app) {
                                if (const auto& viewer = frame_work(app.rolls.front()).viewer; break_preview && viewer) {
                                  viewer->gl_preview_slot->fragment_source = "#version 140\nvoid main() { x; }\n";
                                }
                              }});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().message;
  ASSERT_GE(run.counted, 3) << "the tiles never arrived";
  const std::shared_ptr<AppState>& state = run.app;
  const RgbaImage& last = run.last;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/" + picture + ".png", last);
  EXPECT_TRUE(written.ok());
  ASSERT_EQ(last.width, 1500);

  const TileViewer& v = *frame_work(state->rolls.front()).viewer;
  EXPECT_EQ(state->rolls.front().roll_length->load(), testing::test_roll_length);
  EXPECT_FALSE(v.fit_pending) << "the roll was fitted to the view";
  EXPECT_EQ(tile_level_for_zoom(v.zoom), 2u);
  // The roll's histogram: rows 13..114 of each of the three level-2 tiles.
  uint64_t counted = 0;
  for (uint32_t n : v.roll_histogram[0]) counted += n;
  EXPECT_EQ(counted, 3u * 102u * 512u);

  // A slide with neutral levels shows each linear value through the display
  // gamma: the tile holds its display byte, the preview decodes and encodes.
  const auto& lut = display_gamma_table();
  auto expected = [&](const std::array<float, 3>& linear) {
    std::array<int, 3> out;
    for (size_t c = 0; c < 3; ++c) out[c] = lut[static_cast<size_t>(linear[c] * 65535.0f)];
    return out;
  };
  auto screen = [&](uint32_t x, uint32_t y) {
    return std::pair{static_cast<int>(v.draw_rect.min_x + static_cast<float>(x) * v.zoom),
                     static_cast<int>(v.draw_rect.min_y + static_cast<float>(y) * v.zoom)};
  };
  auto at = [&](std::pair<int, int> p) {
    const uint8_t* px = &last.pixels[(static_cast<size_t>(p.second) * last.width + p.first) * 4];
    return std::array<int, 3>{px[0], px[1], px[2]};
  };
  auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(a[c] - b[c]) > 2) return false;
    return true;
  };
  for (size_t f = 0; f < 3; ++f) {
    const auto p = screen(testing::test_frame_starts[f] + testing::test_frame_width / 2, 400);
    const auto got = at(p);
    const auto want = expected(testing::test_frame_colours[f]);
    EXPECT_TRUE(near(got, want)) << "frame " << f << " at " << p.first << "," << p.second << ": (" << got[0] << ", "
                                 << got[1] << ", " << got[2] << ") for (" << want[0] << ", " << want[1] << ", "
                                 << want[2] << ")";
  }
  const auto base = at(screen(1536, 400));
  EXPECT_TRUE(near(base, expected(testing::test_base_colour))) << base[0] << " between two frames";
  // The ramp along the second frame's lower part rises from left to right.
  const auto ramp_left = at(screen(testing::test_frame_starts[1] + 100, 800));
  const auto ramp_right = at(screen(testing::test_frame_starts[1] + 1180, 800));
  EXPECT_GT(ramp_right[0], ramp_left[0] + 100);
  // Neighbouring tiles meet without a seam: across the edge between the
  // second and third level-2 tile (level-0 column 4,096) the ramp runs on.
  const int edge = screen(4096, 0).first;
  for (int x = edge - 3; x <= edge + 3; ++x) {
    const auto left = at({x - 1, screen(0, 800).second});
    const auto here = at({x, screen(0, 800).second});
    EXPECT_GE(here[0], left[0]) << "column " << x;
  }
  // Below the roll the frame view is empty.
  const auto below = at(screen(2000, testing::test_roll_height + 40));
  EXPECT_EQ(below, (std::array<int, 3>{27, 27, 27}));
  const size_t failures = log.matching("[viewer] the film preview cannot be drawn").size();
  EXPECT_EQ(failures, break_preview ? 1u : 0u);
}

TEST(RollView, ATestRollInTheWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  check_test_roll_in_window(false, "gui.RollView.ATestRollInTheWindow");
}

TEST(RollView, APreviewThatDoesNotBuildShowsThePlainTiles) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  check_test_roll_in_window(true, "gui.RollView.APreviewThatDoesNotBuildShowsThePlainTiles");
}

}  // namespace
}  // namespace ostrel::gui
