#include "library/contact_sheet.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <vector>

namespace ostrel::library {
namespace {

TEST(ContactSheet, WorkedExampleOfEightFrames) {
  // Roll 6,000 rows high, frames 9,000 px wide, read at level 2 as 2,250 × 1,500.
  auto thumbnail = contact_sheet_thumbnail(cv::Mat(1500, 2250, CV_16UC3, cv::Scalar::all(1)));
  ASSERT_TRUE(thumbnail.ok());
  ASSERT_EQ(thumbnail.value().size(), cv::Size(1000, 667));
  const std::vector<cv::Size> sizes(8, thumbnail.value().size());
  auto layout = contact_sheet_layout(sizes, 6000, 9000.0f);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout.value().gap, 56);
  EXPECT_EQ(layout.value().band, 306);
  EXPECT_EQ(layout.value().width, 6392);
  EXPECT_EQ(layout.value().height, 1752);
  EXPECT_EQ(layout.value().places[7], cv::Rect(1112, 1029, 1000, 667));
}

TEST(ContactSheet, CellsCentreSmallerThumbnailsAndSkipEmptyOnes) {
  struct Case {
    std::vector<cv::Size> sizes;
    cv::Size sheet;
    std::vector<cv::Rect> places;
  };
  // Roll 240 rows, frames 360 wide: mm = 36, gap = nearest(2 cw / 36).
  const std::vector<Case> cases = {
      {{{180, 120}}, {180 + 2 * 10, 120 + 2 * 10}, {{10, 10, 180, 120}}},
      {{{180, 120}, {1, 1}, {90, 60}},
       {3 * 180 + 4 * 10, 120 + 2 * 10},
       {{10, 10, 180, 120}, {}, {10 + 2 * 190 + 45, 10 + 30, 90, 60}}},
      {std::vector<cv::Size>(7, {180, 120}),
       {6 * 180 + 7 * 10, 2 * 120 + 2 * 10 + 55},
       {{10, 10, 180, 120}, {200, 10, 180, 120}, {390, 10, 180, 120}, {580, 10, 180, 120}, {770, 10, 180, 120},
        {960, 10, 180, 120}, {10, 10 + 120 + 55, 180, 120}}},
  };
  for (const Case& c : cases) {
    auto layout = contact_sheet_layout(c.sizes, 240, 360.0f);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(cv::Size(layout.value().width, layout.value().height), c.sheet);
    EXPECT_EQ(layout.value().places, c.places);
  }
}

TEST(ContactSheet, ZeroSizesFailWithASentence) {
  const std::vector<cv::Size> sizes{{100, 60}};
  for (auto [height, width] : std::vector<std::pair<uint32_t, float>>{{0, 100.0f}, {100, 0.0f}, {100, -1.0f}}) {
    auto layout = contact_sheet_layout(sizes, height, width);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error().message.rfind("The contact sheet cannot be laid out: ", 0), 0u);
    EXPECT_EQ(layout.error().message.back(), '.');
  }
}

TEST(ContactSheet, ThumbnailsLieLandscapeAndNeverGrow) {
  struct Case {
    cv::Mat image;
    cv::Size expected;
  };
  const std::vector<Case> cases = {
      {cv::Mat(300, 200, CV_16UC3, cv::Scalar::all(3)), {300, 200}},   // upright: turned a quarter
      {cv::Mat(40, 90, CV_16UC3, cv::Scalar::all(3)), {90, 40}},       // small: kept
      {cv::Mat(3000, 1200, CV_16UC1, cv::Scalar::all(3)), {1000, 400}},  // grey, upright, large
  };
  for (const Case& c : cases) {
    auto t = contact_sheet_thumbnail(c.image);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value().size(), c.expected);
    EXPECT_EQ(t.value().type(), CV_16UC3);
  }
  // Turned clockwise: the old bottom-left corner comes to the top-left.
  cv::Mat upright(4, 2, CV_16UC3, cv::Scalar::all(0));
  upright.at<cv::Vec3w>(3, 0) = cv::Vec3w(9, 9, 9);
  auto turned = contact_sheet_thumbnail(upright);
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned.value().at<cv::Vec3w>(0, 0), cv::Vec3w(9, 9, 9));
}

}  // namespace
}  // namespace ostrel::library
