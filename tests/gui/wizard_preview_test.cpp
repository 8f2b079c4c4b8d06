// The film window's frame callback: the focus measure on the frame's
// centre, the shrunk 8-bit preview and the one-slot mailbox.
#include "gui/scan/film_window/wizard_preview.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace ostrel::gui {
namespace {

cv::Mat grey(int rows, int cols, float value) { return cv::Mat(rows, cols, CV_32FC3, cv::Scalar::all(value)); }

// A checkerboard of 0 and 1 in the rectangle, grey 0.5 elsewhere.
cv::Mat checkered(int rows, int cols, cv::Rect where) {
  cv::Mat m = grey(rows, cols, 0.5f);
  for (int r = where.y; r < where.y + where.height; ++r) {
    for (int c = where.x; c < where.x + where.width; ++c) {
      const float v = ((r + c) % 2) ? 1.0f : 0.0f;
      m.at<cv::Vec3f>(r, c) = cv::Vec3f(v, v, v);
    }
  }
  return m;
}

TEST(WizardPreview, LumaWeighsTheThreeChannels) {
  cv::Mat m(1, 1, CV_32FC3, cv::Scalar(1.0, 0.0, 0.0));
  EXPECT_FLOAT_EQ(preview_luma(m, 0, 0), 0.299f * 255.0f);
  m.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.0f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(preview_luma(m, 0, 0), (0.587f + 0.114f * 0.5f) * 255.0f);
}

TEST(WizardPreview, SharpnessReadsOnlyTheCentralSquareLessItsRing) {
  // A 3840 × 512 live frame: the centre square is rows 1664..2175.
  EXPECT_EQ(centre_sharpness(grey(3840, 512, 0.4f)), 0.0) << "a uniform frame";
  EXPECT_EQ(centre_sharpness(checkered(3840, 512, {0, 0, 512, 1600})), 0.0) << "detail outside the centre";
  // Detail on the four rows just above the square: not read.
  EXPECT_EQ(centre_sharpness(checkered(3840, 512, {0, 1664 - 4, 512, 4})), 0.0);
  EXPECT_GT(*centre_sharpness(checkered(3840, 512, {0, 1664 - 4, 512, 6})), 0.0) << "two rows into it are";
  const auto inside = centre_sharpness(checkered(3840, 512, {200, 1900, 100, 100}));
  ASSERT_TRUE(inside);
  EXPECT_GT(*inside, 0.0);
  // A fully checkered square: L = ±4 × 255 everywhere, mean 0.
  const auto full = centre_sharpness(checkered(600, 600, {0, 0, 600, 600}));
  ASSERT_TRUE(full);
  EXPECT_NEAR(*full, (4.0 * 255.0) * (4.0 * 255.0), 1.0);
  // A frame narrower than the square uses all of its columns.
  const auto narrow = centre_sharpness(checkered(600, 300, {0, 0, 300, 600}));
  ASSERT_TRUE(narrow);
  EXPECT_NEAR(*narrow, (4.0 * 255.0) * (4.0 * 255.0), 1.0);
  EXPECT_EQ(centre_sharpness(grey(2, 600, 0.5f)), std::nullopt) << "two rows give no measure";
  EXPECT_EQ(centre_sharpness(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(1))), std::nullopt);
}

TEST(WizardPreview, ThePreviewIsShrunkToTheWindowAndTruncatedToEightBits) {
  cv::Mat frame = grey(3840, 512, 0.5f);
  frame.at<cv::Vec3f>(0, 0) = cv::Vec3f(2.0f, -1.0f, 0.5f);
  const RgbaImage big = preview_image(frame);
  EXPECT_EQ(big.height, 960);  // shrunk four times: three would leave 1280 rows
  EXPECT_EQ(big.width, 128);
  EXPECT_EQ(big.pixels.size(), static_cast<size_t>(big.width) * big.height * 4);
  const RgbaImage small = preview_image(grey(2, 600, 0.5f));
  EXPECT_EQ(small.width, 600) << "never enlarged";
  EXPECT_EQ(small.height, 2);
  const RgbaImage exact = preview_image(frame, 4000);
  EXPECT_EQ(exact.pixels[0], 255);  // clamped above
  EXPECT_EQ(exact.pixels[1], 0);    // clamped below
  EXPECT_EQ(exact.pixels[2], 127);  // 0.5 × 255 truncated
  EXPECT_EQ(exact.pixels[3], 255);
}

TEST(WizardPreview, TheMailboxKeepsOnlyTheNewestFrame) {
  WizardPreviewFeed feed;
  int repaints = 0;
  auto repaint_state = std::make_shared<RepaintState>([&repaints] { ++repaints; });
  feed.repaint = RepaintHandle(repaint_state);
  send_wizard_preview_frame(grey(2, 600, 0.2f), feed);
  send_wizard_preview_frame(grey(3, 600, 0.6f), feed);
  auto taken = feed.images->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->image.height, 3) << "the second frame replaced the first";
  EXPECT_EQ(taken->frame_rows, 3);
  EXPECT_FALSE(feed.images->take()) << "nothing piles up behind it";
  EXPECT_FALSE(taken->sharpness) << "no measure while focus assist is off";
  feed.focus_assist->store(true);
  send_wizard_preview_frame(checkered(600, 600, {0, 0, 600, 600}), feed);
  auto checked = feed.images->take();
  ASSERT_TRUE(checked);
  // The measure travels with the picture it was taken on.
  ASSERT_TRUE(checked->sharpness);
  EXPECT_GT(*checked->sharpness, 0.0);
  send_wizard_preview_frame(grey(600, 600, 0.5f), feed);
  auto flat = feed.images->take();
  ASSERT_TRUE(flat && flat->sharpness);
  EXPECT_EQ(*flat->sharpness, 0.0) << "a flat frame has no detail";
  // Rows with gaps between them are skipped entirely.
  cv::Mat wide = grey(10, 20, 0.5f);
  send_wizard_preview_frame(wide(cv::Rect(0, 0, 10, 10)), feed);
  EXPECT_FALSE(feed.images->take()) << "the frame with gaps never came";
}

}  // namespace
}  // namespace ostrel::gui
