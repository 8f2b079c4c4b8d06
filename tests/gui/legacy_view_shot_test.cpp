// The roll view in the real window on a negative whose base is far denser
// than its Zero, converted by the Legacy method, at one screen pixel a scan
// pixel, against the CPU render of the scan's own 16-bit samples, pixel by
// pixel. Saved as a screenshot.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/platform/window.h"
#include "gui/roll/preview_params.h"
#include "legacy/pixel_render_fast.h"
#include "legacy_roll.h"
#include "roll_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace ostrel::gui {
namespace {

struct Shot {
  RgbaImage image;
  std::shared_ptr<AppState> app;
};

// The roll, analysed, current on `tab`; the window runs until the view's
// tiles are in (`ready`) and four more frames are drawn.
Shot legacy_shot(const std::string& picture, MainTab tab, const std::function<void(RollSession&)>& prepare,
                 const std::function<bool(const TileViewer&)>& ready) {
  RollSession opened = gui::testing::open_legacy_roll_copy(gui::testing::dense_base_roll_options());
  const RollDecisions decisions = gui::testing::analyse_roll(opened);
  Shot shot;
  int settled = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        shot.app = std::make_shared<AppState>(context, gui::testing::scannerless_inputs());
        RollSession roll = std::move(opened);
        roll.roll_method = ColourMethod::legacy;
        roll.session.legacy = decisions;
        prepare(roll);
        shot.app->rolls.push_back(std::move(roll));
        shot.app->current_roll = 1;
        shot.app->main_tab = tab;
        return WindowCallbacks{[&](bool) {
                                 update(*shot.app);
                                 const RollSession& r = shot.app->rolls.back();
                                 if (frame_work(r).viewer && ready(*frame_work(r).viewer)) ++settled;
                               },
                               [&] { return settled >= 4; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 3000, .on_last_frame = [&](const RgbaImage& i) {
                         shot.image = i;
                       }});
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_GE(settled, 4) << picture << ": the view's tiles never all came";
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + picture + ".png", shot.image).ok());
  return shot;
}

TEST(LegacyViewShot, TheRollViewAtFullResolutionShowsTheScansOwnLegacyLook) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // Frame 1's middle at the view's left, one screen pixel a scan pixel.
  float centre = 0;
  Shot shot = legacy_shot(
      "gui.LegacyViewShot.RollView", MainTab::Scan,
      [&](RollSession& roll) {
        centre = roll.frames.front().center_x;
        roll.saved_view = SavedView{{-std::round(centre) + 300.0f, 0.0f}, 1.0f};
      },
      [](const TileViewer& v) { return !v.fit_pending && v.texture_cache.size() > 0 && v.requested.empty(); });
  ASSERT_TRUE(shot.app);
  ASSERT_GT(shot.image.width, 0);
  const RollSession& roll = shot.app->rolls.back();
  ASSERT_TRUE(frame_work(roll).viewer);
  const TileViewer& v = *frame_work(roll).viewer;
  ASSERT_EQ(v.zoom, 1.0f);
  const legacy::PreviewParams params = frame_preview_params(roll, roll.frames.front().number);
  ASSERT_NE(params.legacy.hd_on, legacy::hd_no_legacy);
  const legacy::PixelRenderer cpu(params, legacy::shared_legacy_tables());

  // The frame's inside, clear of its box's outline, of the roll's caption
  // at the top left and of the fit button at the bottom right: each screen
  // pixel there shows one scan pixel.
  const pipeline::FrameSpan& f = roll.frames.front();
  const int x0 = static_cast<int>(std::max(v.visible_rect.min_x, v.draw_rect.min_x + static_cast<float>(f.x_start))) + 8;
  const int x1 =
      static_cast<int>(std::min(v.visible_rect.max_x, v.draw_rect.min_x + static_cast<float>(f.x_end))) - 8;
  const int y0 = static_cast<int>(std::max(v.visible_rect.min_y, v.draw_rect.min_y)) + 80;
  const int y1 = static_cast<int>(std::min(v.visible_rect.max_y, v.draw_rect.max_y)) - 60;
  ASSERT_GT(x1 - x0, 600);
  ASSERT_GT(y1 - y0, 600);
  const pipeline::ScanLayout& layout = *roll.scan->layout;
  int worst = 0;
  std::string where;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto sx = static_cast<uint32_t>(std::floor(static_cast<float>(x) + 0.5f - v.draw_rect.min_x));
      const auto sy = static_cast<uint32_t>(std::floor(static_cast<float>(y) + 0.5f - v.draw_rect.min_y));
      static thread_local std::optional<std::pair<TileKey, Rgb16Image>> tile;
      const TileKey key{0, sx / pipeline::TILE_SIZE, sy / pipeline::TILE_SIZE};
      if (!tile || tile->first != key) {
        auto read = read_scan_tile16(roll.scan->fd->get(), layout, 0, key.column, key.row);
        ASSERT_TRUE(read.ok()) << read.error().message;
        tile.emplace(key, std::move(read).value());
      }
      const size_t i = size_t{sy % pipeline::TILE_SIZE} * pipeline::TILE_SIZE + sx % pipeline::TILE_SIZE;
      const uint16_t* s = &tile->second.samples[3 * i];
      const legacy::Rgb want = cpu.render16(s[0], s[1], s[2], false);
      const uint8_t* got = &shot.image.pixels[(static_cast<size_t>(y) * shot.image.width + x) * 4];
      for (int k = 0; k < 3; ++k) {
        const int diff = static_cast<int>(std::lround(std::abs(got[k] - want[k] * 255.0)));
        if (diff > worst) {
          worst = diff;
          where = fmt::format("screen ({}, {}) scan ({}, {}) channel {}: sample {} shown {} CPU {:.1f}", x, y, sx, sy, k,
                              s[k], got[k], want[k] * 255.0);
        }
      }
    }
  }
  EXPECT_LE(worst, 2) << where;
}

}  // namespace
}  // namespace ostrel::gui
