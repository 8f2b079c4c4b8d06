// A healed spot on screen looks as it does in the exported file: the grid's
// heal patch laid over its thumbnail, both scaled by the display's linear
// filter and blended by their alpha as the window draws them, against the
// export's own heal of the same picture scaled the same way.
#include "gui/frame_view/grid_heal.h"
#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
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
      rgb.at<cv::Vec3b>(y, x) =
          speck ? cv::Vec3b(20, 20, 20) : cv::Vec3b(static_cast<uint8_t>(150 + x), static_cast<uint8_t>(170 + y / 2), 190);
    }
  }
  return rgb;
}

// What the window shows: the picture and the patch each scaled by the
// linear filter, the patch's colour over the picture's by its alpha.
cv::Mat drawn_on_screen(const cv::Mat& rgb, const RgbaImage& patch, cv::Size shown) {
  cv::Mat base, over;
  cv::resize(rgb, base, shown, 0, 0, cv::INTER_LINEAR);
  const cv::Mat rgba(patch.height, patch.width, CV_8UC4, const_cast<uint8_t*>(patch.pixels.data()));
  cv::resize(rgba, over, shown, 0, 0, cv::INTER_LINEAR);
  cv::Mat out(shown, CV_8UC3);
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const cv::Vec4b o = over.at<cv::Vec4b>(y, x);
      const cv::Vec3b b = base.at<cv::Vec3b>(y, x);
      const float a = o[3] / 255.0f;
      for (int c = 0; c < 3; ++c)
        out.at<cv::Vec3b>(y, x)[c] = static_cast<uint8_t>(std::lround(a * o[c] + (1.0f - a) * b[c]));
    }
  }
  return out;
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

TEST(HealPreview, ASpotOnScreenMatchesTheExportRoundItsEdge) {
  const cv::Mat rgb = dusty_picture();
  HealInputs inputs;
  inputs.rgb.assign(rgb.data, rgb.data + rgb.total() * 3);
  inputs.width = side;
  inputs.height = side;
  inputs.repair.assign(side * side, 0);
  inputs.spots = {{spot_x, spot_y, spot_r}};
  const std::optional<RgbaImage> patch = heal_patch_image(inputs);
  ASSERT_TRUE(patch.has_value());

  // Shrunk, as in a grid cell, and enlarged, as in the focus view.
  for (const double scale : {0.625, 1.75}) {
    const cv::Size shown(static_cast<int>(side * scale), static_cast<int>(side * scale));
    const cv::Mat screen = drawn_on_screen(rgb, *patch, shown);
    const cv::Mat file = exported(rgb, shown);
    int compared = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        // The picture's pixels from inside the spot's edge to past it.
        const double d = std::hypot((x + 0.5) / scale - spot_x, (y + 0.5) / scale - spot_y);
        if (d < spot_r - 2.0 || d > spot_r + 2.0) continue;
        ++compared;
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(screen.at<cv::Vec3b>(y, x)[c], file.at<cv::Vec3b>(y, x)[c], 3)
              << "scale " << scale << " pixel (" << x << ", " << y << ") channel " << c;
        }
      }
    }
    EXPECT_GT(compared, 20) << scale;
  }
}

}  // namespace
}  // namespace ostrel::gui
