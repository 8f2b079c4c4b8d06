/*
 * Checks turning, encoding, writing and healing of exported frame images on small matrices made in
 * memory, so each expected value can be worked out by hand. Encoded bytes go back through OpenCV's
 * decoder, and written files are read from a fresh folder per test. The healing tests keep a copy
 * of the picture from before the repair, because heals work in place, and compare against it to
 * show both what changed and what had to stay.
 */
#include "library/exporter_image.h"

#include "defects/inpaint_regions.h"
#include "defects/patch_fill.h"

#include "support/log_capture.h"
#include "support/output_dir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// Wraps the bytes in a one-row matrix header without copying them; the const_cast only satisfies
// that constructor, as decoding just reads. IMREAD_UNCHANGED matters: the default flag would turn
// every result into 8-bit colour and hide a lost depth or channel.
cv::Mat decode(const std::string& bytes) {
  return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                      cv::IMREAD_UNCHANGED);
}

TEST(ExportImage, TurnsBeforeItMirrors) {
  const cv::Mat image = (cv::Mat_<uint16_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  struct Case {
    uint8_t code;
    cv::Mat expected;
  };
  // The low two bits count clockwise quarter turns, 4 mirrors left to right and 8 top to bottom.
  // Code 0b0101 fixes the order: turning gives 4 1 / 5 2 / 6 3, and mirroring that gives 1 4 / 2 5
  // / 3 6. Mirroring first would give 6 3 / 5 2 / 4 1.
  const std::vector<Case> cases = {
      {0, (cv::Mat_<uint16_t>(2, 3) << 1, 2, 3, 4, 5, 6)},
      {1, (cv::Mat_<uint16_t>(3, 2) << 4, 1, 5, 2, 6, 3)},
      {2, (cv::Mat_<uint16_t>(2, 3) << 6, 5, 4, 3, 2, 1)},
      {3, (cv::Mat_<uint16_t>(3, 2) << 3, 6, 2, 5, 1, 4)},
      {4, (cv::Mat_<uint16_t>(2, 3) << 3, 2, 1, 6, 5, 4)},
      {8, (cv::Mat_<uint16_t>(2, 3) << 4, 5, 6, 1, 2, 3)},
      {12, (cv::Mat_<uint16_t>(2, 3) << 6, 5, 4, 3, 2, 1)},
      {0b0101, (cv::Mat_<uint16_t>(3, 2) << 1, 4, 2, 5, 3, 6)},
      {0b1001, (cv::Mat_<uint16_t>(3, 2) << 6, 3, 5, 2, 4, 1)},
  };
  for (const Case& c : cases) {
    auto turned = orient_frame_image(image, c.code);
    ASSERT_TRUE(turned.ok());
    // The sizes must agree before the next line, since OpenCV throws when it compares matrices of
    // different sizes.
    ASSERT_EQ(turned.value().size(), c.expected.size()) << int(c.code);
    EXPECT_EQ(cv::countNonZero(turned.value() != c.expected), 0) << "code " << int(c.code);
  }
}

TEST(ExportImage, FormatsKeepDepthAndChannels) {
  struct Case {
    ExportFormat format;
    int type;
    int decoded_type;
  };
  const std::vector<Case> cases = {
      {ExportFormat::tiff, CV_16UC3, CV_16UC3}, {ExportFormat::tiff, CV_16UC1, CV_16UC1},
      {ExportFormat::png, CV_16UC3, CV_16UC3},  {ExportFormat::png, CV_16UC1, CV_16UC1},
      {ExportFormat::jpeg, CV_16UC3, CV_8UC3},  {ExportFormat::jpeg, CV_16UC1, CV_8UC1},
  };
  for (const Case& c : cases) {
    cv::Mat image(16, 24, c.type);
    // The upper bound is exclusive, so 65536 lets 65535 occur.
    cv::randu(image, 0, 65536);
    auto bytes = encode_export_image(image, c.format);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    const cv::Mat back = decode(bytes.value());
    ASSERT_EQ(back.type(), c.decoded_type) << export_extension(c.format);
    ASSERT_EQ(back.size(), image.size());
    // JPEG is lossy and random noise suits it badly, so only its type and size are checked.
    if (c.format != ExportFormat::jpeg) {
      EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
    }
  }
}

TEST(ExportImage, JpegTakesTheTopEightBitsRounded) {
  struct Case {
    uint16_t sample;
    int expected;
  };
  // The rule is division by 256, not 257: 384 / 256 = 1.5 rounds to 2 and 32767 / 256 to 128,
  // where 257 would give 1 and 127. 65535 would round to 256 and has to stop at 255.
  for (const Case& c : std::vector<Case>{{65535, 255}, {32767, 128}, {0, 0}, {383, 1}, {384, 2}}) {
    const cv::Mat flat(16, 16, CV_16UC1, cv::Scalar(c.sample));  // flat blocks survive JPEG exactly
    auto bytes = encode_export_image(flat, ExportFormat::jpeg);
    ASSERT_TRUE(bytes.ok());
    const cv::Mat back = decode(bytes.value());
    double lo = 0, hi = 0;
    cv::minMaxLoc(back, &lo, &hi);
    // Lowest and highest both equal to the expected value means every pixel has it.
    EXPECT_EQ(lo, c.expected) << c.sample;
    EXPECT_EQ(hi, c.expected) << c.sample;
  }
}

TEST(ExportImage, AFailedEncodeWritesNothing) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "failed-encode");
  auto written = write_export_image(cv::Mat(), dir / "empty.png", ExportFormat::png);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, fmt::format("could not write {}", (dir / "empty.png").native()));
  EXPECT_TRUE(fs::is_empty(dir));

  // The byte 0xFF occurs in no UTF-8 text. The image itself is valid here, so the path alone
  // causes the refusal.
  const fs::path odd = dir / "bad\xff.png";
  auto refused = write_export_image(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)), odd, ExportFormat::png);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "non-UTF-8 path");
}

TEST(ExportImage, AnEarlierFileIsReplacedWhole) {
  const fs::path dir = ostrel::testing::fresh_output_dir("exporter", "replace");
  const fs::path path = dir / "1.png";
  // Three different channel values make a swapped channel order show up.
  const cv::Mat image(8, 8, CV_16UC3, cv::Scalar(100, 200, 300));
  ASSERT_TRUE(write_export_image(cv::Mat(40, 40, CV_16UC3, cv::Scalar::all(7)), path, ExportFormat::png).ok());
  ASSERT_TRUE(write_export_image(image, path, ExportFormat::png).ok());
  const cv::Mat back = cv::imread(path.native(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.size(), image.size());
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
  // A single entry also proves that no temporary file stays beside the picture.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A smooth 16-bit picture whose samples are almost never multiples of 257.
cv::Mat film(int channels) {
  cv::Mat image(100, 100, channels == 1 ? CV_16UC1 : CV_16UC3);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols * channels; ++x) image.ptr<uint16_t>(y)[x] = static_cast<uint16_t>(20011 + 131 * x + 97 * y);
  return image;
}

TEST(ExportImage, TwoPercentSplitsPatchFillFromInpaintingBothAtSixteenBits) {
  struct Case {
    int marked;
    int channels;
    bool inpainted;
  };
  // The frame has 10,000 cells, so 200 marks are exactly 2 % and still patch-filled, while 201 are
  // inpainted.
  for (const Case& c : std::vector<Case>{{200, 3, false}, {201, 3, true}, {200, 1, false}, {201, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.marked << " marked, " << c.channels << " channels");
    FrameDefectMasks mask{100, 100, std::vector<uint8_t>(10000, 0)};
    // Marks fill rows of 20 cells from column 40, row 20: 200 of them end with row 29, and the
    // 201st lies at column 40, row 30.
    for (int i = 0; i < c.marked; ++i) mask.cells[static_cast<size_t>((20 + i / 20) * 100 + 40 + i % 20)] = 255;
    const cv::Mat before = film(c.channels);
    cv::Mat image = before.clone();
    ASSERT_TRUE(heal_by_defect_mask(image, mask).ok());

    // What each repair gives on its own: the 16-bit patch fill, or the
    // Navier-Stokes inpainting of the 16-bit samples over the whole frame.
    cv::Mat expected = before.clone();
    // This header shares the mask's cells, so the mask has to outlive it.
    const cv::Mat mask_image(100, 100, CV_8UC1, mask.cells.data());
    if (c.inpainted) {
      defects::inpaint_navier_stokes_samples(before, mask_image, expected);
    } else {
      ASSERT_TRUE(defects::patchfill_defects(std::span<uint16_t>(expected.ptr<uint16_t>(), expected.total() * expected.channels()),
                                             100, 100, static_cast<size_t>(c.channels), mask.cells));
    }
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);

    // With 200 marks in 3 channels, 600 samples are counted and fewer than 150 may be multiples of
    // 257; widened 8-bit values would make it all 600.
    int multiples = 0, samples = 0;
    for (size_t i = 0; i < mask.cells.size(); ++i) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const size_t s = i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch);
        const uint16_t v = image.ptr<uint16_t>()[s];
        if (mask.cells[i] == 0) {
          ASSERT_EQ(v, before.ptr<uint16_t>()[s]) << "an unmarked sample changed";
        } else {
          ++samples;
          multiples += v % 257 == 0;
        }
      }
    }
    // Healed samples keep 16 bits: not 8-bit values widened (v8 × 257).
    EXPECT_LT(multiples, samples / 4);
  }
}

TEST(ExportImage, MaskFaultsAreErrorsThatNameTheStep) {
  cv::Mat image = film(3);
  // The mask claims 10 × 10 cells but holds 99.
  auto wrong_size = heal_by_defect_mask(image, FrameDefectMasks{10, 10, std::vector<uint8_t>(99, 255)});
  ASSERT_FALSE(wrong_size.ok());
  EXPECT_EQ(wrong_size.error().message.rfind("inpaint: ", 0), 0u);
  cv::Mat four(10, 10, CV_16UC4, cv::Scalar::all(5));
  auto channels = heal_by_defect_mask(four, FrameDefectMasks{1, 1, {255}});
  ASSERT_FALSE(channels.ok());
  EXPECT_EQ(channels.error().message, "inpaint: unsupported channel count 4");
  cv::Mat clean = film(3);
  // A mask that marks nothing succeeds and leaves the picture as it was, even at another size than
  // the frame's.
  ASSERT_TRUE(heal_by_defect_mask(clean, FrameDefectMasks{4, 4, std::vector<uint8_t>(16, 0)}).ok());
  EXPECT_EQ(cv::norm(clean, film(3), cv::NORM_INF), 0.0);
}

TEST(ExportImage, HealSpotsMoveIntoFramePixels) {
  // Read from level-0 column 10,000 at level 1: the first column is 5,000.
  EXPECT_EQ(frame_first_column(11000.0f, 2000.0f, 2.0f), 5000u);
  EXPECT_EQ(frame_first_column(500.0f, 2000.0f, 1.0f), 0u);  // clipped at the roll's start
  // Scaling comes before the shift, as the first column is already in level pixels: 10250 / 2 −
  // 5000 = 125.
  const FrameSpot s = frame_spot(Spot{.x = 10250.0f, .y = 600.0f, .r = 20.0f}, 5000, 2.0f);
  EXPECT_EQ(s.x, 125.0f);
  EXPECT_EQ(s.y, 300.0f);
  EXPECT_EQ(s.r, 10.0f);

  cv::Mat image = film(3);
  // The speck covers columns 48 to 52 and rows 28 to 32, wholly within the spot of radius 4 about
  // (50.5, 30.5).
  image(cv::Rect(48, 28, 5, 5)).setTo(cv::Scalar::all(65535));  // a bright speck
  const cv::Mat before = image.clone();
  const FrameSpot spot{50.5f, 30.5f, 4.0f};
  ASSERT_TRUE(heal_frame_spots(image, std::span(&spot, 1)).ok());
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      // Distance is measured from pixel centres, hence the added half; 16 is the radius squared.
      const bool inside = (x + 0.5f - 50.5f) * (x + 0.5f - 50.5f) + (y + 0.5f - 30.5f) * (y + 0.5f - 30.5f) <= 16.0f;
      const bool same = image.at<cv::Vec3w>(y, x) == before.at<cv::Vec3w>(y, x);
      if (!inside) {
        ASSERT_TRUE(same) << x << "," << y;
      }
    }
  }
  // The film under the speck was 20011 + 131 · 150 + 97 · 30 = 42571 in this channel, so 60000
  // separates a heal from the 65535 of the speck.
  EXPECT_LT(image.at<cv::Vec3w>(30, 50)[0], 60000) << "the speck is gone";
}

}  // namespace
}  // namespace ostrel::library
