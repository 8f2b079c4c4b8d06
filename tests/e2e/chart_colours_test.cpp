// The colour check of the first roll's chart frame, on pictures whose
// answer is known: the CIEDE2000 formula against published pairs, a
// picture painted from the chart itself, and the same with two channels
// swapped or its exposure changed.
#include "chart_colours.h"

#include "scanners/emulated_roll_scenes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace ostrel::e2e {
namespace {

namespace roll = scanners::emulated_roll;

TEST(ChartColours, Ciede2000MatchesPublishedPairs) {
  // Pairs and differences from the formula's published test data.
  const struct {
    Lab a, b;
    double delta_e;
  } pairs[] = {
      {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
      {{50.0, 3.1571, -77.2803}, {50.0, 0.0, -82.7485}, 2.8615},
      {{50.0, 2.8361, -74.0200}, {50.0, 0.0, -82.7485}, 3.4412},
      {{50.0, -1.3802, -84.2814}, {50.0, 0.0, -82.7485}, 1.0000},
      {{50.0, 2.5, 0.0}, {50.0, 0.0, -2.5}, 4.3065},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const auto& p : pairs) {
    EXPECT_NEAR(ciede2000(p.a, p.b), p.delta_e, 1e-4) << p.a[0] << " " << p.a[1] << " " << p.a[2];
    EXPECT_NEAR(ciede2000(p.b, p.a), p.delta_e, 1e-4);
  }
}

// A frame-sized picture with the chart's patches and wedge painted in,
// through `paint` (which may change the colour), on mid grey.
template <typename Paint>
cv::Mat painted_chart(Paint paint) {
  cv::Mat picture(static_cast<int>(roll::first_image_row + roll::image_rows) + 60,
                  static_cast<int>(roll::frame_columns), CV_8UC3, cv::Scalar(120, 120, 120));
  auto fill = [&](const roll::Square& s, std::array<uint8_t, 3> srgb) {
    const std::array<uint8_t, 3> c = paint(srgb);
    cv::rectangle(picture,
                  cv::Rect(s.u0, s.v0 + static_cast<int>(roll::first_image_row), s.width, s.height),
                  cv::Scalar(c[2], c[1], c[0]), cv::FILLED);
  };
  for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) fill(roll::patch_square(k), roll::chart_patches[k].srgb);
  for (uint32_t k = 0; k < roll::wedge_steps; ++k) {
    const uint8_t v = roll::wedge_levels[k];
    fill(roll::wedge_square(k), {v, v, v});
  }
  return picture;
}

TEST(ChartColours, TheChartItselfMeasuresTrue) {
  const auto c = measure_chart(painted_chart([](std::array<uint8_t, 3> s) { return s; }));
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(c->exposure, 1.0, 1e-9);
  EXPECT_LT(c->max_delta_e, 1e-6);
  EXPECT_LT(c->max_neutral_chroma, 1e-3);
  EXPECT_EQ(c->patches.size(), roll::chart_patches.size());
  EXPECT_EQ(c->neutrals.size(), 6u + roll::wedge_steps);
}

TEST(ChartColours, AnExposureIsMatchedAndAColourFaultIsNot) {
  // A stop darker: the match takes it back and the colours hold (to the
  // rounding of 8 bits in the shadows).
  const auto darker = measure_chart(painted_chart([](std::array<uint8_t, 3> s) {
    std::array<uint8_t, 3> out{};
    for (size_t c = 0; c < 3; ++c) {
      const double lin = std::pow(s[c] / 255.0, 2.2) / 2.0;
      out[c] = static_cast<uint8_t>(std::lround(255.0 * std::pow(lin, 1 / 2.2)));
    }
    return out;
  }));
  ASSERT_TRUE(darker.has_value());
  EXPECT_NEAR(darker->exposure, 2.0, 0.15);
  EXPECT_LT(darker->mean_delta_e, 1.5);
  // Red and blue swapped: the greys stay grey, the colours do not.
  const auto swapped = measure_chart(painted_chart([](std::array<uint8_t, 3> s) {
    return std::array<uint8_t, 3>{s[2], s[1], s[0]};
  }));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_LT(swapped->max_neutral_chroma, 1e-3);
  EXPECT_GT(swapped->mean_delta_e, 10.0);
  // A green cast: the greys show it.
  const auto cast = measure_chart(painted_chart([](std::array<uint8_t, 3> s) {
    return std::array<uint8_t, 3>{s[0], static_cast<uint8_t>(std::min(255, s[1] + 12)), s[2]};
  }));
  ASSERT_TRUE(cast.has_value());
  EXPECT_GT(cast->mean_neutral_chroma, 5.0);
}

TEST(ChartColours, ABurntOutPixelHasAllThreeChannelsAt99PercentOrMore) {
  // 40 pixels: 253, 254 and 255 in every channel are burnt out; one channel
  // below 253 (252 is 98.8 %) is not.
  cv::Mat picture(4, 10, CV_8UC3, cv::Scalar(120, 130, 140));
  const struct {
    cv::Vec3b bgr;
    bool burnt;
  } cases[] = {{{255, 255, 255}, true}, {{253, 253, 253}, true},  {{254, 255, 253}, true},
               {{252, 255, 255}, false}, {{255, 252, 255}, false}, {{255, 255, 252}, false}};
  int burnt = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    picture.at<cv::Vec3b>(static_cast<int>(k % 4), static_cast<int>(k)) = cases[k].bgr;
    burnt += cases[k].burnt ? 1 : 0;
  }
  EXPECT_DOUBLE_EQ(burnt_out_share(picture), burnt / 40.0);
  EXPECT_DOUBLE_EQ(burnt_out_share(cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 255, 255))), 1.0);
  // Each row holds one burnt pixel of ten; the second then seven.
  EXPECT_DOUBLE_EQ(worst_burnt_out_row(picture), 0.1);
  picture(cv::Rect(2, 1, 6, 1)).setTo(cv::Scalar(255, 254, 253));
  EXPECT_DOUBLE_EQ(worst_burnt_out_row(picture), 0.7);
  EXPECT_DOUBLE_EQ(burnt_out_share(picture), (burnt + 6) / 40.0);
}

}  // namespace
}  // namespace ostrel::e2e
