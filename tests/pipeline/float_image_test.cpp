/*
 * Checks flat access to float images, planes built from float arrays, and the nominal exposure
 * ratios.
 */
#include "pipeline/capture/float_image.h"
#include "pipeline/capture/exposure_ratios.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

TEST(FloatImage, SamplesOfFloatImagesOnly) {
  cv::Mat image = new_float_image(2, 3, 4).value();
  EXPECT_EQ(image.type(), CV_32FC4);
  EXPECT_EQ(float_pixels(image).value().size(), 24u);
  // With four channels, index 5 is channel 1 of pixel 1; the write shows up in the image itself.
  float_pixels_mut(image).value()[5] = 2.5f;
  EXPECT_EQ(image.at<cv::Vec4f>(0, 1)[1], 2.5f);

  EXPECT_EQ(float_pixels(cv::Mat(2, 2, CV_16UC3)).error().message, "expected a float image, got type 18");
  cv::Mat wide(4, 4, CV_32FC1);
  // Two columns cut from four leave gaps between rows.
  EXPECT_EQ(float_pixels(wide(cv::Rect(0, 0, 2, 2))).error().message, "image is not continuous");
}

TEST(FloatImage, PlanesFromFloatsMustMatchTheirSize) {
  const float v[] = {1, 2, 3, 4, 5, 6};
  const cv::Mat p = plane_from_floats(v, 2, 3).value();
  EXPECT_EQ(p.at<float>(1, 0), 4.0f);
  EXPECT_EQ(plane_from_floats(v, 3, 3).error().message, "wrong size for a plane");
}

TEST(ExposureRatios, NominalRatiosShareOneMantissa) {
  const Ratios r = nominal_ratios();
  // The values differ by powers of two: 55.959 is 4 × 13.98975 and half of 111.918.
  for (float c : r.colour) EXPECT_EQ(c, 55.959003f);
  for (float n : r.negative) EXPECT_EQ(n, 13.989751f);
  EXPECT_EQ(r.bw, 111.91801f);
  EXPECT_EQ(r.bw8, 27.979502f);
}

}  // namespace
}  // namespace ostrel::pipeline
