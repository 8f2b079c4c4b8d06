#include "pipeline/capture/recycled_image.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

constexpr int IMAGE_ROWS = 3840, IMAGE_COLS = 512;

TEST(RecycledImage, AReleasedImageServesTheNextOfItsSize) {
  cv::Mat first = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4);
  ASSERT_TRUE(first.isContinuous());
  first.setTo(cv::Scalar::all(0.25));
  const uchar* block = first.data;
  first.release();
  cv::Mat second = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4);
  EXPECT_EQ(second.data, block);
  // Another size takes a block of its own while this one is in use.
  cv::Mat other = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC3);
  EXPECT_NE(other.data, second.data);
}

TEST(RecycledImage, ABlockStaysWithItsImageWhileAnyHeaderHoldsIt) {
  cv::Mat image = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC1);
  image.setTo(cv::Scalar(7.0));
  cv::Mat view = image.colRange(100, 200);
  image.release();
  cv::Mat next = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC1);
  next.setTo(cv::Scalar(1.0));
  EXPECT_EQ(view.at<float>(IMAGE_ROWS - 1, 99), 7.0f);
}

TEST(RecycledImage, OutputBuffersOfTheRightKindAreKept) {
  cv::Mat out = recycled_image(64, 64, CV_32FC1);
  const uchar* data = out.data;
  make_recycled(out, 64, 64, CV_32FC1);
  EXPECT_EQ(out.data, data);
  make_recycled(out, 64, 65, CV_32FC1);
  EXPECT_EQ(out.cols, 65);
  EXPECT_EQ(out.allocator, recycling_allocator());
}

}  // namespace
}  // namespace ostrel::pipeline
