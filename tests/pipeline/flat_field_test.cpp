/*
 * Checks how gains are derived from a flat field, applied to an image and loaded from disk. The
 * tests build small synthetic fields with even_field, change a plane or a region and hand them to
 * derive_flat_gains, whose maps are eight times the field's width and height. Smoothing and
 * multiplication are also tried on their own. The last test encodes a field into a file, loads it
 * back with the log captured, then follows paths that must fail.
 */
#include "pipeline/control/flat_field.h"
#include "test_images.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;

using testing::plane;

// The planes are cloned because copies of a cv::Mat share their pixels: otherwise a test that
// darkens red would darken green and blue with it.
FlatFieldImage even_field(int w, int h, float level) {
  FlatFieldImage f;
  f.red = cv::Mat(h, w, CV_32FC1, cv::Scalar(level));
  f.green = f.red.clone();
  f.blue = f.red.clone();
  return f;
}

TEST(FlatFieldGains, BrightestPointGainsOneAndDimmerPointsMore) {
  // A smooth fall-off from the brightest column (stored 32768), 1024 a column.
  FlatFieldImage f = even_field(16, 12, 1.0f);
  // plane takes rows before columns and calls its function with (y, x). Column 0 gets 32768 − 1024
  // × 15 = 17408, a gain of about 1.9, far from the ceiling of 20.
  f.green = plane(12, 16, [](int, int x) { return float(32768 - 1024 * (15 - x)) / 32768.0f; });
  const auto gains = derive_flat_gains(f);
  ASSERT_TRUE(gains.ok()) << gains.error().message;
  ASSERT_EQ(gains->colour_gain.type(), CV_32FC3);
  ASSERT_EQ(gains->colour_gain.size(), cv::Size(128, 96));
  EXPECT_FALSE(gains->infrared_gain.has_value());
  const cv::Vec3f bright = gains->colour_gain.at<cv::Vec3f>(40, 127);
  // Full-resolution column 60 lies at sample column 60.5 / 8 − 0.5 = 7.0625,
  // where the ramp stores 32768 − 1024 × 7.9375 = 24640.
  const cv::Vec3f dim = gains->colour_gain.at<cv::Vec3f>(40, 60);
  EXPECT_NEAR(bright[1], 1.0f, 1e-2);
  EXPECT_NEAR(dim[1], 32768.0f / 24640.0f, 1e-2);
  EXPECT_NEAR(bright[0], 1.0f, 1e-5);
  EXPECT_EQ(gains->blue_gain.type(), CV_32FC1);
  EXPECT_EQ(gains->blue_gain.at<float>(40, 60), gains->colour_gain.at<cv::Vec3f>(40, 60)[2]);
}

TEST(FlatFieldGains, TheSmallestStoredSampleGainsTwentyAndNoGainLeavesOneToTwenty) {
  FlatFieldImage f = even_field(16, 12, 1.0f);
  // The patch is three samples wide so that interpolation at the probed pixel stays inside it: row
  // 52 falls at sample 6.0625, column 60 at 7.0625. The plain ratio there would be 32768, so a
  // gain of exactly 20 is the ceiling at work.
  for (int y = 5; y < 8; ++y)
    for (int x = 6; x < 9; ++x) f.red.at<float>(y, x) = 1.0f / 32768.0f;  // stored as 1
  const auto gains = derive_flat_gains(f);
  ASSERT_TRUE(gains.ok());
  // Sample (7, 6) covers full-resolution rows 48 to 55, columns 56 to 63.
  EXPECT_EQ(gains->colour_gain.at<cv::Vec3f>(52, 60)[0], 20.0f);
  double lo = 0, hi = 0;
  cv::minMaxLoc(gains->colour_gain.reshape(1), &lo, &hi);
  EXPECT_GT(lo, 0.0);
  EXPECT_LE(hi, 20.0);
}

TEST(FlatFieldGains, InfraredGainIsZeroOutsideTheLitAreaAndAboveEight) {
  FlatFieldImage f = even_field(16, 12, 1.0f);
  // Lit down to row 59, dim (5 %) below; a speck passing 10 % and a
  // sensel passing 20 % inside the lit area.
  cv::Mat ir = plane(96, 128, [](int y, int) { return y < 60 ? 1.0f : 0.05f; });
  // Both are single sensels among neighbours at 1.0. Their gains are about 1 / 0.1 = 10, over the
  // limit of 8 and so zeroed, and 1 / 0.2 = 5, which is kept.
  ir.at<float>(10, 64) = 0.1f;
  ir.at<float>(10, 20) = 0.2f;
  f.infrared = ir;
  const auto gains = derive_flat_gains(f);
  ASSERT_TRUE(gains.ok()) << gains.error().message;
  ASSERT_TRUE(gains->infrared_gain.has_value());
  const cv::Mat& g = *gains->infrared_gain;
  EXPECT_NEAR(g.at<float>(10, 100), 1.0f, 0.02) << "lit";
  EXPECT_EQ(g.at<float>(10, 64), 0.0f) << "a gain of about 10 is not trusted";
  EXPECT_GT(g.at<float>(10, 20), 4.5f) << "a gain of about 5 is kept";
  EXPECT_LT(g.at<float>(10, 20), 5.5f);
  EXPECT_EQ(g.at<float>(95, 50), 0.0f) << "outside the lit area";
  EXPECT_EQ(g.at<float>(80, 50), 0.0f);
}

TEST(FlatFieldGains, ADarkPlaneFailsTheWholeDerivation) {
  struct Case {
    const char* name;
    std::function<void(FlatFieldImage&)> darken;
    const char* message;
  } cases[] = {
      {"red", [](FlatFieldImage& f) { f.red.setTo(0); }, "the field is dark all over"},
      {"blue", [](FlatFieldImage& f) { f.blue.setTo(0); }, "the field is dark all over"},
      {"infrared", [](FlatFieldImage& f) { f.infrared->setTo(0); }, "the infrared field is dark all over"},
      {"green and infrared",
       [](FlatFieldImage& f) {
         // With both planes dark the colour message is expected, so a dark colour plane is
         // reported ahead of a dark infrared one.
         f.green.setTo(0);
         f.infrared->setTo(0);
       },
       "the field is dark all over"},
  };
  for (const Case& c : cases) {
    FlatFieldImage f = even_field(8, 6, 1.0f);
    // This must come before darken, because two cases write through f.infrared and dereferencing
    // an empty optional is undefined.
    f.infrared = cv::Mat(48, 64, CV_32FC1, cv::Scalar(1.0f));
    c.darken(f);
    const auto gains = derive_flat_gains(f);
    ASSERT_FALSE(gains.ok()) << c.name;
    EXPECT_EQ(gains.error().message, c.message) << c.name;
  }
}

TEST(FlatFieldGains, SmoothingFillsDarkSpecksFromTheirSurroundings) {
  cv::Mat lit(64, 64, CV_32FC1, cv::Scalar(1.0f));
  lit(cv::Rect(28, 28, 8, 8)).setTo(0.2f);
  const auto smooth = smooth_light_field(lit, 1.0);
  ASSERT_TRUE(smooth.ok());
  EXPECT_NEAR(smooth->at<float>(31, 31), 1.0f, 1e-3);
  // A plain blur of the same plane dips at the speck.
  cv::Mat plain;
  cv::GaussianBlur(lit, plain, cv::Size(0, 0), 16, 16, cv::BORDER_REFLECT);
  // The speck reaches a quarter of a sigma to either side and takes about 4 % of the blur's
  // weight, so the plain blur gives roughly 1 − 0.8 × 0.04 = 0.97.
  EXPECT_LT(plain.at<float>(31, 31), 0.99f);
  // The divisor scales the plane: stored 16-bit values over 32768.
  cv::Mat stored(64, 64, CV_16UC1, cv::Scalar(16384));
  const auto scaled = smooth_light_field(stored, 32768.0);
  ASSERT_TRUE(scaled.ok());
  EXPECT_NEAR(scaled->at<float>(5, 5), 0.5f, 1e-5);
}

TEST(FlatFieldGains, ApplyingMultipliesEachChannelByItsOwnGain) {
  // An even field at 0.5 still gains one, since gains are relative to the field's own brightest
  // point and not to 1.0.
  const auto gains = derive_flat_gains(even_field(2, 2, 0.5f)).value();
  ASSERT_NEAR(gains.colour_gain.at<cv::Vec3f>(3, 3)[0], 1.0f, 1e-5);
  cv::Mat gain(16, 16, CV_32FC3, cv::Scalar(2.0f, 3.0f, 4.0f));
  cv::Mat image(16, 16, CV_32FC3, cv::Scalar(0.25f, 0.5f, 1.0f));
  const auto product = apply_flat_field(image.clone(), gain);
  ASSERT_TRUE(product.ok());
  EXPECT_EQ(product->at<cv::Vec3f>(7, 9), cv::Vec3f(0.5f, 1.5f, 4.0f));

  // blue_gain is 16 x 16 like the image, so the channel count is the one thing that differs.
  const auto mismatch = apply_flat_field(image.clone(), gains.blue_gain);
  ASSERT_FALSE(mismatch.ok()) << "a one-channel gain does not fit a three-channel image";
  EXPECT_FALSE(mismatch.error().message.empty());
}

TEST(FlatFieldLoad, LoadsAFileAndLogsIt) {
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "flat_field";
  fs::create_directories(dir);
  FlatFieldImage f = even_field(4, 3, 1.0f);
  f.infrared = cv::Mat(24, 32, CV_32FC1, cv::Scalar(1.0f));
  const fs::path good = dir / "loadable.tiff";
  std::ofstream(good, std::ios::binary) << encode_flat_field_tiff(f).value();
  const fs::path not_tiff = dir / "not-a-tiff.tiff";
  std::ofstream(not_tiff) << "hello";

  ostrel::testing::LogCapture log;
  const auto gains = load_flat_field_file(good);
  ASSERT_TRUE(gains.ok()) << fmt::format("{:#}", gains.error());
  EXPECT_EQ(gains->colour_gain.size(), cv::Size(32, 24));
  EXPECT_TRUE(gains->infrared_gain.has_value());
  EXPECT_EQ(log.matching("uniformity: flat field loaded"),
            std::vector<std::string>{"uniformity: flat field loaded (" + good.string() + ")"});

  // The outer message tells the stage: a missing file or a directory fails while reading, a
  // readable file that is no TIFF fails while decoding.
  struct Case {
    fs::path path;
    std::string outer;
  } cases[] = {
      {dir / "missing.tiff", "reading " + (dir / "missing.tiff").string()},
      {dir, "reading " + dir.string()},
      {not_tiff, "the flat field " + not_tiff.string()},
  };
  for (const Case& c : cases) {
    const auto failed = load_flat_field_file(c.path);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, c.outer);
    ASSERT_TRUE(failed.error().cause) << "the cause is kept";
    EXPECT_FALSE(failed.error().cause->message.empty());
  }
}

}  // namespace
}  // namespace ostrel::pipeline
