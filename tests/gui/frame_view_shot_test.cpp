// The frame view in the real window, kept clear of the panels: the roll
// strip fitted beside the hidden and the shown scan history, the welcome
// text beside the shown history, and the frame grid under the roll's
// caption. Each is saved as a screenshot and probed on its pixels.
#include "frame_check.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/welcome_view.h"
#include "gui/frame_view/roll_caption.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/view_region.h"
#include "library/location.h"
#include "roll_window.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

constexpr int shot_width = 1500;
constexpr int shot_height = 1000;
constexpr std::array<int, 3> view_grey{27, 27, 27};

std::array<int, 3> pixel(const RgbaImage& image, int x, int y) {
  const uint8_t* px = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + x) * 4];
  return {px[0], px[1], px[2]};
}

// Light text pixels inside a widget's rectangle.
int light_pixels(const RgbaImage& shot, const ui::RecordedWidget& w) {
  int light = 0;
  for (int y = static_cast<int>(w.min.y); y < static_cast<int>(w.max.y); ++y) {
    for (int x = static_cast<int>(w.min.x); x < static_cast<int>(w.max.x); ++x) {
      const auto p = pixel(shot, x, y);
      if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++light;
    }
  }
  return light;
}

// Runs the main window on `app` (made by `make`) until `done`, then keeps
// the last frame under the test output as `picture`.
RgbaImage window_shot(const std::string& picture, const std::function<void(AppState&)>& make,
                      const std::function<bool(const AppState&)>& done, std::shared_ptr<AppState>& app,
                      ui::WidgetRecorder& recorder) {
  int settled = 0;
  RgbaImage shot;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, gui::testing::scannerless_inputs());
        make(*app);
        return WindowCallbacks{[&](bool) {
                                 recorder.clear();
                                 update(*app);
                                 if (done(*app)) ++settled;
                                 else std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               },
                               [&] { return settled >= 3; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 600, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_GE(settled, 3) << picture << " never reached the state it shows";
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/" + picture + ".png", shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
  // The side panel stands over the view: its three tab labels are drawn.
  if (shot.width == shot_width && shot.height == shot_height)
    EXPECT_EQ(frame_check_detail::text_groups(shot, tab_row(), 10).size(), 3u) << "the side panel's tabs";
  return shot;
}

class FrameViewShot : public ::testing::Test {
 protected:
  FrameViewShot() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }
  ~FrameViewShot() override {
    app_.reset();
    library::reset_library_location_cache();
  }

  // The test roll, a slide film, open on the Scan tab; with `history` the
  // scan history panel is in from the first frame.
  RgbaImage strip_shot(const std::string& picture, bool history) {
    const auto scan = testing::write_test_roll(home_.path() / "image.tiff");
    return window_shot(
        picture,
        [&](AppState& s) {
          RollSession roll;
          roll.id = 1;
          roll.folder = home_.path();
          roll.session.film = FilmSnapshot{};
          roll.session.film->process = FilmProcess::e6;
          roll.session.scan.name = "Harbour walk";
          roll.scan = scan;
          roll.frame_length_px = static_cast<float>(testing::test_frame_width);
          roll.frames = testing::test_roll_frames();
          s.rolls.push_back(std::move(roll));
          s.current_roll = 1;
          s.history.open = history;
          s.history.slide = history ? 1.0f : 0.0f;
        },
        [](const AppState& s) {
          const RollSession& r = s.rolls.front();
          // Fitted, and every tile it asked for is in.
          return frame_work(r).viewer && !frame_work(r).viewer->fit_pending && frame_work(r).viewer->texture_cache.size() > 0 &&
                 frame_work(r).viewer->requested.empty();
        },
        app_, recorder_);
  }

  // The strip lies inside the visible region, 32 points in, drawn there and
  // nowhere between the region and the side panel.
  void check_strip(const RgbaImage& shot, float left) {
    ASSERT_EQ(shot.width, shot_width);
    const TileViewer& v = *frame_work(app_->rolls.front()).viewer;
    const float right = shot_width - view_right_reserve;
    EXPECT_NEAR(v.draw_rect.min_x, left + strip_fit_margin, 0.5f);
    EXPECT_NEAR(v.draw_rect.max_x, right - strip_fit_margin, 0.5f);
    const int y = static_cast<int>((v.draw_rect.min_y + v.draw_rect.max_y) / 2);
    EXPECT_NE(pixel(shot, static_cast<int>(v.draw_rect.min_x) + 4, y), view_grey) << "the roll's first column";
    EXPECT_NE(pixel(shot, static_cast<int>(v.draw_rect.max_x) - 4, y), view_grey) << "the roll's last column";
    for (int x = static_cast<int>(v.draw_rect.max_x) + 3; x < shot_width - static_cast<int>(side_panel_width) - 2; ++x)
      ASSERT_EQ(pixel(shot, x, y), view_grey) << "nothing of the roll right of it, at x " << x;
    // The fit button's face at the visible region's lower-right corner.
    const auto fit = recorder_.find(scan_fit_id);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->max.x, right - 10.0f, 0.5f);
    EXPECT_NE(pixel(shot, static_cast<int>(fit->min.x) + 2, static_cast<int>(fit->min.y) + 2), view_grey);
  }

  ostrel::testing::TempHome home_;
  std::shared_ptr<AppState> app_;
  ui::WidgetRecorder recorder_;
};

TEST_F(FrameViewShot, TheStripBesideTheHiddenHistory) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = strip_shot("gui.FrameViewShot.StripHistoryHidden", false);
  check_strip(shot, 16.0f);
}

TEST_F(FrameViewShot, TheStripBesideTheShownHistory) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = strip_shot("gui.FrameViewShot.StripHistoryShown", true);
  check_strip(shot, 510.0f);
  const auto heading = recorder_.find("Scan History");
  ASSERT_TRUE(heading);
  EXPECT_GT(light_pixels(shot, *heading), 20) << "the history panel stands over the view";
}

TEST_F(FrameViewShot, TheWelcomeTextBesideTheShownHistory) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const RgbaImage shot = window_shot(
      "gui.FrameViewShot.WelcomeHistoryShown",
      [](AppState& s) {
        s.history.open = true;
        s.history.slide = 1.0f;
      },
      [](const AppState&) { return true; }, app_, recorder_);
  ASSERT_EQ(shot.width, shot_width);
  const auto heading = recorder_.find("Scan History");
  ASSERT_TRUE(heading);
  EXPECT_GT(light_pixels(shot, *heading), 20) << "the history panel stands over the view";
  const float right = shot_width - view_right_reserve;
  for (const std::string_view label : {welcome_start_text, correction_keys_note, correction_keys_title}) {
    const auto w = recorder_.find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GE(w->min.x, 510.0f) << label;
    EXPECT_LE(w->max.x, right) << label;
    EXPECT_GT(light_pixels(shot, *w), 40) << label << " is drawn";
  }
  // The note, the block's widest line, is drawn whole: its last letters too.
  const auto note = recorder_.find(correction_keys_note);
  ui::RecordedWidget tail = *note;
  tail.min.x = tail.max.x - 12.0f;
  EXPECT_GT(light_pixels(shot, tail), 5) << "the note's end";
}

TEST_F(FrameViewShot, TheGridUnderTheRollsCaption) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  gui::testing::EditRoll edit(8);
  const RgbaImage shot = window_shot(
      "gui.FrameViewShot.GridUnderCaption",
      [&](AppState& s) {
        RollSession roll = std::move(edit.roll);
        roll.session.scan.name = "Harbour walk";
        roll.session.scan.twin_check = "A-17";
        for (uint32_t n = 1; n <= 8; ++n) {
          // Each frame a flat colour of its own, bright enough to tell from the caption.
          RgbaImage picture{240, 160, std::vector<uint8_t>(240 * 160 * 4)};
          for (size_t i = 0; i < picture.pixels.size(); i += 4) {
            picture.pixels[i] = static_cast<uint8_t>(120 + n * 15);
            picture.pixels[i + 1] = 150;
            picture.pixels[i + 2] = static_cast<uint8_t>(220 - n * 15);
            picture.pixels[i + 3] = 255;
          }
          TextureHandle handle = s.textures->queue_upload(fmt::format("grid_frame_{}", n), picture);
          frame_work(roll).frame_pictures[{n, false}] = FramePicture{handle, 240, 160};
        }
        roll.grid_cell_size = 200.0f;
        s.rolls.push_back(std::move(roll));
        s.current_roll = 1;
        s.main_tab = MainTab::Processing;
      },
      [](const AppState& s) { return s.rolls.front().caption_bottom > 0.0f; }, app_, recorder_);
  ASSERT_EQ(shot.width, shot_width);
  const auto name = recorder_.find("caption:Harbour walk");
  const auto cell = recorder_.find("cell 1");
  ASSERT_TRUE(name && cell);
  EXPECT_GT(cell->min.y, app_->rolls.front().caption_bottom) << "the first cell starts below the caption";
  // The picture's top-left corner shows the frame's own colour, not the
  // caption's dark box: cells are 200 wide, the picture 200 × 133 centred.
  const int x = static_cast<int>(cell->min.x) + 4;
  const int y = static_cast<int>(cell->min.y + (200.0f - 200.0f * 160.0f / 240.0f) / 2.0f) + 4;
  const auto p = pixel(shot, x, y);
  EXPECT_GT(p[1], 100) << "the first frame's picture at " << x << "," << y << ": " << p[0] << " " << p[1] << " "
                       << p[2];
  EXPECT_GT(light_pixels(shot, *name), 40) << "the caption's name is drawn";
}

}  // namespace
}  // namespace ostrel::gui
