// The image codecs reached through their module, opened on first use.
#include "base/image_codecs.h"

#include "support/output_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <span>

namespace ostrel {
namespace {

TEST(ImageCodecs, EncodedPngDecodesToTheSamePixels) {
  cv::Mat picture(3, 4, CV_8UC3);
  // Blue changes with the column and green with the row, so swapped axes, a flip or mixed channels
  // would show. The largest values are 30 and 120, well inside a byte.
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(10 * x), uchar(60 * y), 200);
  std::vector<uchar> bytes;
  ASSERT_TRUE(encode_image(".png", picture, bytes));
  ASSERT_TRUE(image_codecs_ready().ok());
  const std::array<uchar, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GE(bytes.size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin()));
  // The Mat is a one-row view over the bytes and copies nothing, so the vector must stay alive and
  // unchanged until the decoding is done.
  const cv::Mat decoded = decode_image(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.size(), picture.size());
  // PNG is lossless, so the largest difference over the pixels must be exactly zero; a lossy
  // format would need a tolerance.
  EXPECT_EQ(cv::norm(decoded, picture, cv::NORM_INF), 0.0);
}

TEST(ImageCodecs, ReadsAPictureFileByItsName) {
  const auto dir = testing::fresh_output_dir("base", "ImageCodecs.ReadsAPictureFileByItsName");
  cv::Mat picture(2, 5, CV_8UC3, cv::Scalar(1, 2, 3));
  std::vector<uchar> bytes;
  ASSERT_TRUE(encode_image(".png", picture, bytes));
  std::ofstream(dir / "p.png", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const cv::Mat read = read_image((dir / "p.png").string(), cv::IMREAD_COLOR);
  ASSERT_EQ(read.size(), picture.size());
  EXPECT_EQ(cv::norm(read, picture, cv::NORM_INF), 0.0);
  // A file that is not there comes back as an empty Mat, so callers have to test for that before
  // using the picture.
  EXPECT_TRUE(read_image((dir / "missing.png").string(), cv::IMREAD_COLOR).empty());
}

TEST(ImageCodecs, TheModuleIsTakenFromTheFirstFolderThatHoldsIt) {
  const auto dir = testing::fresh_output_dir("base", "ImageCodecs.TheModuleIsTakenFromTheFirstFolderThatHoldsIt");
  const auto empty = dir / "empty", bogus = dir / "bogus", good = dir / "good";
  for (const auto& f : {empty, bogus, good}) std::filesystem::create_directories(f);
  // The name is right but the content is plain text, so the file is found and the loader then
  // refuses it.
  std::ofstream(bogus / "libostrel_image_codecs.so") << "not a library";
  std::filesystem::copy_file(OSTREL_IMAGE_CODEC_MODULE, good / "libostrel_image_codecs.so");

  // The first folder exists but holds no module, so the search goes on to the second.
  const std::array<std::filesystem::path, 2> found = {empty, good};
  EXPECT_TRUE(open_image_codecs(found).ok());

  // A file in the way is not passed over for a later folder: it is the one
  // the program was installed with, and its fault is reported.
  const std::array<std::filesystem::path, 2> broken = {bogus, good};
  const auto opened = open_image_codecs(broken);
  ASSERT_FALSE(opened.ok());
  // Just the start of the sentence is looked for, since the loader's own words follow the colon
  // and differ between systems.
  EXPECT_NE(opened.error().message.find((bogus / "libostrel_image_codecs.so").string() + " could not be loaded: "),
            std::string::npos)
      << opened.error().message;
}

}  // namespace
}  // namespace ostrel
