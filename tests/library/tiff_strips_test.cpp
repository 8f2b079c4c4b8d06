#include "library/tiff_strips.h"

#include "library/exporter_image.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace ostrel::library {
namespace {

// Grain over a ramp, as film gives: runs the LZW table fills and clears in.
cv::Mat film(int rows, int cols, int channels, uint64_t seed) {
  cv::Mat image(rows, cols, CV_16UC(channels));
  cv::Mat grain(rows, cols, CV_16UC(channels));
  cv::RNG rng(seed);
  rng.fill(grain, cv::RNG::UNIFORM, 0, 2048);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols * channels; ++x)
      image.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(std::min(65535, 9000 + 17 * x + 40 * y));
  image += grain;
  return image;
}

// The file made strip by strip on every core is the image encoder's own,
// byte for byte: colour and grey, one row a strip and several, a last strip
// short of rows, one band or many joined one, two or all at a time, rows as
// wide as a full frame's (strips long enough for the ratio checks).
TEST(TiffStrips, TheFileIsTheImageEncodersByteForByte) {
  struct Case {
    int rows, cols, channels;
    uint32_t bands_at_once;
    uint16_t dots_per_inch;
  };
  const std::vector<Case> cases = {
      {50, 700, 3, 0, 4064},   {48, 64, 3, 0, 72},      {50, 700, 1, 0, 2032},   {7, 33, 1, 0, 1},
      {1, 1, 3, 0, 1016},      {400, 1000, 3, 1, 4064}, {400, 1000, 3, 2, 4064}, {400, 1000, 3, 0, 4064},
      {401, 2900, 1, 1, 2032}, {401, 2900, 1, 0, 2032}, {12, 5760, 3, 0, 4064},  {12, 5760, 1, 0, 2032},
      {50, 1365, 1, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cols << "x" << c.rows << "x" << c.channels << " bands at once "
                                      << c.bands_at_once);
    const cv::Mat image = film(c.rows, c.cols, c.channels, static_cast<uint64_t>(c.rows * 31 + c.cols));
    ASSERT_TRUE(tiff_strips_take(image));
    auto whole = encode_export_buffer_whole(image, ExportFormat::tiff, c.dots_per_inch);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    auto strips = tiff_in_strips(image, c.dots_per_inch, c.bands_at_once);
    ASSERT_TRUE(strips.ok()) << strips.error().message;
    EXPECT_EQ(strips.value().size(), whole.value().size());
    EXPECT_TRUE(strips.value() == whole.value()) << "the bytes differ";
    const cv::Mat back = cv::imdecode(strips.value(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), image.type());
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
  }
}

// A view into a wider picture (rows that are not continuous) gives the
// file of its own pixels; an 8-bit picture is left to the image encoder.
TEST(TiffStrips, AViewGivesTheFileOfItsPixelsAndEightBitsAreNotTaken) {
  const cv::Mat wide = film(60, 900, 3, 7);
  const cv::Mat view = wide(cv::Rect(100, 5, 640, 50));
  auto strips = tiff_in_strips(view, 300);
  ASSERT_TRUE(strips.ok()) << strips.error().message;
  auto whole = encode_export_buffer_whole(view.clone(), ExportFormat::tiff, 300);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_TRUE(strips.value() == whole.value()) << "the bytes differ";
  EXPECT_FALSE(tiff_strips_take(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9))));
  EXPECT_FALSE(tiff_strips_take(cv::Mat(4, 4, CV_16UC4, cv::Scalar::all(9))));
}

}  // namespace
}  // namespace ostrel::library
