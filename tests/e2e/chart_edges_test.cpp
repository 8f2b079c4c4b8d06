// The journey's check of how square the chart comes out, on pictures whose
// lean is known: the chart painted square, turned, and with its columns
// sheared by the rows.
#include "chart_edges.h"

#include "scanners/emulated_roll_scenes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace ostrel::e2e {
namespace {

namespace roll = scanners::emulated_roll;

// The chart's black card and its patches in greys, on mid grey, softened
// as the emulated film's scene is, then moved by `warp` (a 2×3 map from
// the picture to where each pixel is taken from).
cv::Mat warped_chart(const cv::Mat& warp) {
  const int row0 = static_cast<int>(roll::first_image_row);
  cv::Mat square(row0 + static_cast<int>(roll::image_rows) + 60, static_cast<int>(roll::frame_columns), CV_8UC3,
                 cv::Scalar(120, 120, 120));
  cv::rectangle(square, cv::Rect(roll::chart_u0, roll::chart_v0 + row0, roll::card_width, roll::card_height),
                cv::Scalar::all(30), cv::FILLED);
  for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) {
    const roll::Square s = roll::patch_square(k);
    cv::rectangle(square, cv::Rect(s.u0, s.v0 + row0, s.width, s.height), cv::Scalar::all(90 + 6 * k), cv::FILLED);
  }
  cv::GaussianBlur(square, square, cv::Size(0, 0), 4.0);
  cv::Mat out;
  cv::warpAffine(square, out, warp, square.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  return out;
}

TEST(ChartEdges, TheLeanOfTheChartsEdgesInBothDirections) {
  constexpr double radians = std::numbers::pi / 180.0;
  const cv::Point2f centre(roll::frame_columns / 2.0f, 1920.0f);
  const struct {
    const char* what;
    cv::Mat warp;
    double across, along;  // degrees
  } cases[] = {
      {"square", (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0), 0.0, 0.0},
      // Turned by 0.2°: the lines across the film and along it lean
      // opposite ways.
      {"turned", cv::getRotationMatrix2D(centre, 0.2, 1.0), -0.2, 0.2},
      // Each row's columns moved by 0.33° of its row: the lines across the
      // film lean, those along it stay level.
      {"sheared", (cv::Mat_<double>(2, 3) << 1, std::tan(0.33 * radians), 0, 0, 1, 0), -0.33, 0.0},
  };
  for (const auto& c : cases) {
    const auto lean = measure_chart_lean(warped_chart(c.warp));
    ASSERT_TRUE(lean.has_value()) << c.what;
    EXPECT_NEAR(lean->across, c.across, 0.01) << c.what;
    EXPECT_NEAR(lean->along, c.along, 0.01) << c.what;
    EXPECT_EQ(lean->edges_across, 2 * static_cast<int>(roll::chart_patches.size())) << c.what;
    EXPECT_EQ(lean->edges_along, 2 * static_cast<int>(roll::chart_patches.size())) << c.what;
  }
}

TEST(ChartEdges, APictureTooSmallForTheChartIsNotMeasured) {
  EXPECT_FALSE(measure_chart_lean(cv::Mat(200, 300, CV_8UC3, cv::Scalar::all(0))).has_value());
}

}  // namespace
}  // namespace ostrel::e2e
