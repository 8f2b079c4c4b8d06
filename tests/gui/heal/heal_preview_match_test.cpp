// A healed spot on screen looks as it does in the exported file: the grid's
// heal patch, made and taken as the grid makes and takes it, drawn over its
// thumbnail by the grid cell's own drawing in the real window (an
// off-screen buffer under a virtual X server) and read back, against the
// export's own heal of the same picture scaled the same way.
#include "gui/frame_view/grid_cell_image.h"
#include "gui/frame_view/grid_heal.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_session.h"
#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr int side = 48;
constexpr float spot_x = 24.0f, spot_y = 22.0f, spot_r = 6.0f;

// A smooth light picture with a dark speck under the spot.
cv::Mat dusty_picture() {
  cv::Mat rgb(side, side, CV_8UC3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool speck = std::hypot(x + 0.5f - spot_x, y + 0.5f - spot_y) < 3.0f;
      rgb.at<cv::Vec3b>(y, x) = speck
                                    ? cv::Vec3b(20, 20, 20)
                                    : cv::Vec3b(static_cast<uint8_t>(150 + x), static_cast<uint8_t>(170 + y / 2), 190);
    }
  }
  return rgb;
}

// The export heals the rendered 16-bit frame; here at the picture's size.
cv::Mat exported(const cv::Mat& rgb, cv::Size shown) {
  cv::Mat sixteen;
  rgb.convertTo(sixteen, CV_16UC3, 257.0);
  const std::vector<library::FrameSpot> spots = {{spot_x, spot_y, spot_r}};
  EXPECT_TRUE(library::heal_frame_spots(sixteen, spots).ok());
  cv::Mat eight, out;
  sixteen.convertTo(eight, CV_8UC3, 1.0 / 257.0);
  cv::resize(eight, out, shown, 0, 0, cv::INTER_LINEAR);
  return out;
}

// Shrunk, as in a grid cell, and enlarged, as a large cell shows it; each
// with its place in the window, in pixels.
struct Shown {
  double scale;
  int left;
  int top;
};
constexpr std::array<Shown, 2> shown_sizes{{{0.625, 16, 16}, {1.75, 96, 16}}};

// Runs the window until the grid's heal patch has come and been drawn over
// the picture at both sizes for a few frames, and returns the last frame
// as the window drew it.
RgbaImage window_with_healed_cells(const cv::Mat& rgb) {
  std::shared_ptr<TextureRegistry> textures;
  std::unique_ptr<RollSession> roll;
  TextureHandle picture;
  int settled = 0;
  RgbaImage shot;
  const auto outcome = run_window(
      WindowDescription{"heal preview", "heal-preview", 320, 160, {}, {}},
      [&](const CreationContext&) {
        textures = TextureRegistry::create();
        roll = std::make_unique<RollSession>();
        roll->id = 1;
        std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 255);
        for (size_t i = 0; i < static_cast<size_t>(side) * side; ++i)
          std::copy_n(rgb.data + i * 3, 3, rgba.begin() + static_cast<long>(i * 4));
        picture = textures->queue_upload(roll_texture_name(*roll, "grid_frame_1"), RgbaImage{side, side, rgba});
        HealInputs inputs;
        inputs.rgb.assign(rgb.data, rgb.data + rgb.total() * 3);
        inputs.width = side;
        inputs.height = side;
        inputs.repair.assign(static_cast<size_t>(side) * side, 0);
        inputs.spots = {{spot_x, spot_y, spot_r}};
        OverlayEntry entry;
        entry.heal_patch =
            start_grid_heal(*textures, roll_texture_name(*roll, "dust_frame_1"), std::move(inputs), RepaintHandle{});
        grid_work(*roll).overlay_cache.emplace(1, std::move(entry));
        return WindowCallbacks{[&](bool) {
                                 const bool healing = take_heal_patches(*roll, *textures);
                                 textures->apply_pending(true);
                                 const std::optional<uint32_t> gl = textures->gl_name(picture);
                                 if (healing || !gl) {
                                   settled = 0;
                                   return;
                                 }
                                 const float per_pixel = ImGui::GetIO().DisplayFramebufferScale.x;
                                 for (const Shown& s : shown_sizes) {
                                   const float size = static_cast<float>(side * s.scale) / per_pixel;
                                   const ImVec2 min(static_cast<float>(s.left) / per_pixel,
                                                    static_cast<float>(s.top) / per_pixel);
                                   draw_cell_image(*ImGui::GetBackgroundDrawList(), *textures, *gl,
                                                   shown_overlays(*roll, 1), min, ImVec2(min.x + size, min.y + size));
                                 }
                                 ++settled;
                               },
                               [&] { return settled >= 3; },
                               [&] {
                                 roll.reset();
                                 textures.reset();
                               }};
      },
      WindowRunOptions{.visible = false, .max_frames = 3000, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
  EXPECT_GE(settled, 3) << "the heal patch never came";
  return shot;
}

TEST(HealPreview, ASpotOnScreenMatchesTheExportRoundItsEdge) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const cv::Mat rgb = dusty_picture();
  const RgbaImage screen = window_with_healed_cells(rgb);
  ASSERT_GT(screen.width, 0) << "the window drew nothing that could be read back";
  EXPECT_TRUE(
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.HealPreview.ASpotOnScreenMatchesTheExportRoundItsEdge.png", screen)
          .ok());

  for (const Shown& s : shown_sizes) {
    const int size = static_cast<int>(side * s.scale);
    ASSERT_LE(s.left + size, screen.width);
    ASSERT_LE(s.top + size, screen.height);
    const cv::Mat file = exported(rgb, cv::Size(size, size));
    int compared = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // The picture's pixels from the speck's middle to past the spot's
        // edge: a patch left out shows the dark speck, a patch drawn out of
        // register or blended wrongly shows its seam.
        const double d = std::hypot((x + 0.5) / s.scale - spot_x, (y + 0.5) / s.scale - spot_y);
        if (d > spot_r + 2.0) continue;
        ++compared;
        const size_t at =
            (static_cast<size_t>(s.top + y) * static_cast<size_t>(screen.width) + static_cast<size_t>(s.left + x)) * 4;
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(screen.pixels[at + static_cast<size_t>(c)], file.at<cv::Vec3b>(y, x)[c], 3)
              << "scale " << s.scale << " pixel (" << x << ", " << y << ") channel " << c;
        }
      }
    }
    EXPECT_GT(compared, 20) << s.scale;
  }
}

}  // namespace
}  // namespace ostrel::gui
