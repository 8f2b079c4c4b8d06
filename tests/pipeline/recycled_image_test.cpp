#include "pipeline/capture/recycled_image.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace ostrel::pipeline {
namespace {

constexpr int IMAGE_ROWS = 3840, IMAGE_COLS = 512;

TEST(RecycledImage, AReleasedImageServesTheNextOfItsSize) {
  const RecycledImageKeeper keep;  // as a running pipeline does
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

// The pool is the scan's: once the last pipeline that kept it has ended,
// the blocks it held are freed, and an image released after that is freed
// too, not kept, until a pipeline keeps the pool again.
TEST(RecycledImage, TheLastKeeperGoneFreesThePool) {
  std::optional<RecycledImageKeeper> keep(std::in_place);
  cv::Mat released = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4);
  cv::Mat late = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4);
  const size_t before = recycled_pool_bytes();
  released.release();
  ASSERT_GE(recycled_pool_bytes(), before + size_t{IMAGE_ROWS} * IMAGE_COLS * 16);
  {
    const RecycledImageKeeper second;  // another pipeline still running
    keep.reset();
    EXPECT_GT(recycled_pool_bytes(), 0u) << "the pool was freed while a pipeline still kept it";
  }
  EXPECT_EQ(recycled_pool_bytes(), 0u) << "the pool kept its blocks after the last pipeline ended";
  late.release();
  EXPECT_EQ(recycled_pool_bytes(), 0u) << "an image released after the scans kept its block";
  // A new pipeline keeps released blocks again.
  const RecycledImageKeeper again;
  cv::Mat next = recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4);
  next.release();
  EXPECT_GT(recycled_pool_bytes(), 0u);
}

// Whatever a scan releases, the pool keeps no more than its limit, and the
// blocks it lets go are handed back to the system, not to a heap that would
// keep them resident: their pages are no longer mapped.
TEST(RecycledImage, AFullPoolHandsItsOldestBlocksBackToTheSystem) {
  const RecycledImageKeeper keep;
  const size_t block = size_t{IMAGE_ROWS} * IMAGE_COLS * 16;
  const size_t count = recycled_pool_limit() / block + 3;
  std::vector<cv::Mat> images;
  std::vector<const uchar*> blocks;
  for (size_t i = 0; i < count; ++i) {
    images.push_back(recycled_image(IMAGE_ROWS, IMAGE_COLS, CV_32FC4));
    images.back().setTo(cv::Scalar::all(0.5));  // resident
    blocks.push_back(images.back().data);
  }
  images.clear();  // released oldest first
  EXPECT_LE(recycled_pool_bytes(), recycled_pool_limit());
  EXPECT_GT(recycled_pool_bytes(), 0u);
  const long page = ::sysconf(_SC_PAGESIZE);
  size_t unmapped = 0;
  for (const uchar* b : blocks) {
    void* start = const_cast<uchar*>(b);
    if (::msync(start, static_cast<size_t>(page), MS_ASYNC) != 0 && errno == ENOMEM) ++unmapped;
  }
  EXPECT_GE(unmapped, count - recycled_pool_limit() / block) << "of " << count << " blocks released";
}

}  // namespace
}  // namespace ostrel::pipeline
