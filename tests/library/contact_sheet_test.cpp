#include "library/contact_sheet.h"
#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace ostrel::library {
namespace {

TEST(ContactSheet, WorkedExampleOfEightFrames) {
  // Roll 6,000 rows high, frames 9,000 px wide, read at level 2 as 2,250 × 1,500.
  auto thumbnail = contact_sheet_thumbnail(cv::Mat(1500, 2250, CV_16UC3, cv::Scalar::all(1)), 0);
  ASSERT_TRUE(thumbnail.ok());
  ASSERT_EQ(thumbnail.value().size(), cv::Size(1000, 667));
  const std::vector<cv::Size> sizes(8, thumbnail.value().size());
  auto layout = contact_sheet_layout(sizes, 6000, 9000.0f);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout.value().gap, 56);
  EXPECT_EQ(layout.value().band, 306);
  EXPECT_EQ(layout.value().width, 6392);
  EXPECT_EQ(layout.value().height, 1752 + 306);  // the last row's band at the foot
  EXPECT_EQ(layout.value().places[7], cv::Rect(1112, 1029, 1000, 667));
}

TEST(ContactSheet, CellsCentreSmallerThumbnailsAndSkipEmptyOnes) {
  struct Case {
    std::vector<cv::Size> sizes;
    cv::Size sheet;
    std::vector<cv::Rect> places;
  };
  // Roll 240 rows, frames 360 wide: mm = 36, gap = nearest(2 cw / 36),
  // band = nearest(11 ch / 24) below every row.
  const std::vector<Case> cases = {
      {{{180, 120}}, {180 + 2 * 10, 120 + 2 * 10 + 55}, {{10, 10, 180, 120}}},
      {{{180, 120}, {1, 1}, {90, 60}},
       {3 * 180 + 4 * 10, 120 + 2 * 10 + 55},
       {{10, 10, 180, 120}, {}, {10 + 2 * 190 + 45, 10 + 30, 90, 60}}},
      {std::vector<cv::Size>(7, {180, 120}),
       {6 * 180 + 7 * 10, 2 * 120 + 2 * 10 + 2 * 55},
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
    auto t = contact_sheet_thumbnail(c.image, 0);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value().size(), c.expected);
    EXPECT_EQ(t.value().type(), CV_16UC3);
  }
}

// A frame turned by hand a quarter either way stands upright; its
// thumbnail lies down again the way the frame lies on the film, never on
// its head, and a mirror shows left to right. The picture: 6 × 4, one lit
// sample at the film's top left. Where it lands on the thumbnail, for each
// orientation the frame can have.
TEST(ContactSheet, AFrameTurnedAQuarterLiesOnTheSheetAsOnTheFilm) {
  struct Case {
    const char* what;
    FrameOrientationCode code;
    cv::Size picture;  // as scanned
    cv::Point lit;     // where the film's top-left sample lands
  };
  // On a 6 × 4 thumbnail: the film as it lies (0, 0), mirrored left to
  // right (5, 0), turned half way round (5, 3), mirrored top to bottom (0, 3).
  const Case cases[] = {
      {"as scanned", 0, {6, 4}, {0, 0}},
      {"turned clockwise", 1, {6, 4}, {0, 0}},
      {"turned half way round by hand", 2, {6, 4}, {5, 3}},
      {"turned counter-clockwise", 3, {6, 4}, {0, 0}},
      {"mirrored left-right", 4, {6, 4}, {5, 0}},
      {"turned clockwise, mirrored left-right", 1 | 4, {6, 4}, {5, 0}},
      {"turned half way, mirrored left-right", 2 | 4, {6, 4}, {0, 3}},
      {"turned counter-clockwise, mirrored left-right", 3 | 4, {6, 4}, {5, 0}},
      // A mirror top to bottom of the upright picture is one left to right
      // of the film; both mirrors make a half turn.
      {"turned clockwise, mirrored top-bottom", 1 | 8, {6, 4}, {5, 0}},
      {"turned counter-clockwise, mirrored top-bottom", 3 | 8, {6, 4}, {5, 0}},
      {"turned clockwise, mirrored both ways", 1 | 4 | 8, {6, 4}, {0, 0}},
      {"turned counter-clockwise, mirrored both ways", 3 | 4 | 8, {6, 4}, {0, 0}},
      // Upright on the film itself: laid down clockwise; a mirror shows as
      // the mirror image of that.
      {"upright on the film", 0, {4, 6}, {5, 0}},
      {"upright on the film, turned half way", 2, {4, 6}, {0, 3}},
      {"upright on the film, mirrored left-right", 4, {4, 6}, {0, 0}},
      {"upright on the film, turned half way, mirrored left-right", 2 | 4, {4, 6}, {5, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat scanned(c.picture, CV_16UC3, cv::Scalar::all(0));
    scanned.at<cv::Vec3w>(0, 0) = cv::Vec3w(9, 9, 9);
    auto oriented = orient_frame_image(scanned, c.code);
    ASSERT_TRUE(oriented.ok());
    auto thumbnail = contact_sheet_thumbnail(oriented.value(), c.code);
    ASSERT_TRUE(thumbnail.ok());
    const cv::Mat& t = thumbnail.value();
    ASSERT_EQ(t.size(), cv::Size(6, 4)) << "landscape";
    for (int y = 0; y < t.rows; ++y)
      for (int x = 0; x < t.cols; ++x)
        EXPECT_EQ(t.at<cv::Vec3w>(y, x)[0], cv::Point(x, y) == c.lit ? 9 : 0) << "at (" << x << ", " << y << ")";
  }
}

// The ink (any lit sample) in a region: its bounding box, empty for none.
cv::Rect ink_in(const cv::Mat& sheet, cv::Rect region) {
  cv::Mat grey;
  cv::extractChannel(sheet(region), grey, 0);
  std::vector<cv::Point> lit;
  cv::findNonZero(grey, lit);
  if (lit.empty()) return {};
  const cv::Rect box = cv::boundingRect(lit);
  return box + region.tl();
}

// Each placed thumbnail's number stands centred in the band below it, wider
// for more digits; places without a picture or a number get none; the roll's
// name stands at the left of the last band, below that row's numbers, and
// nothing is drawn over the pictures.
TEST(ContactSheet, BandsCarryFrameNumbersAndTheRollName) {
  std::vector<cv::Size> sizes(8, {180, 120});
  sizes[2] = {1, 1};  // an empty cell
  auto made = contact_sheet_layout(sizes, 240, 360.0f);
  ASSERT_TRUE(made.ok());
  const ContactSheetLayout& layout = made.value();
  const std::vector<uint64_t> numbers = {1, 12, 3, 4, 5, 6, 123};  // none for the eighth
  for (const char* roll_name : {"Harbour, May 2026", "", "Ærø ferry"}) {
    SCOPED_TRACE(roll_name);
    cv::Mat sheet(layout.height, layout.width, CV_16UC3, cv::Scalar::all(0));
    label_contact_sheet(sheet, layout, numbers, roll_name);
    for (const cv::Rect& place : layout.places)
      if (!place.empty()) EXPECT_EQ(cv::countNonZero(sheet(place).reshape(1)), 0) << "ink over a picture";
    std::vector<int> widths;
    for (size_t k = 0; k < sizes.size(); ++k) {
      SCOPED_TRACE(k);
      const int column = static_cast<int>(k % 6);
      const int row = static_cast<int>(k / 6);
      const cv::Rect cell(10 + column * 190, 10 + row * (120 + 55) + 120, 180, 55 / 2);  // the band's upper half
      const cv::Rect ink = ink_in(sheet, cell);
      if (k == 2 || k == 7) {
        EXPECT_TRUE(ink.empty());
        continue;
      }
      ASSERT_FALSE(ink.empty()) << "no number";
      EXPECT_NEAR(ink.x + ink.width / 2.0, cell.x + 90, 3.0) << "not centred";
      EXPECT_GE(ink.height, 10);
      widths.push_back(ink.width);
    }
    ASSERT_EQ(widths.size(), 6u);
    EXPECT_LT(widths[0], widths[1]);  // "1" < "12"
    EXPECT_LT(widths[1], widths[5]);  // "12" < "123"
    // The lower half of the last band: the roll's name, from the left margin.
    const cv::Rect foot(0, 10 + 2 * 120 + 55 + 55 / 2, layout.width, 55 - 55 / 2);
    const cv::Rect name = ink_in(sheet, foot);
    if (*roll_name == '\0') {
      EXPECT_TRUE(name.empty());
    } else {
      ASSERT_FALSE(name.empty()) << "no roll name";
      EXPECT_NEAR(name.x, 10, 3);
      EXPECT_GT(name.width, 60);
    }
    // The first row's band holds numbers only.
    EXPECT_TRUE(ink_in(sheet, {0, 10 + 120 + 55 / 2, layout.width, 55 - 55 / 2}).empty());
  }
}

}  // namespace
}  // namespace ostrel::library
