/*
 * Checks how raw capture planes become float images: the choice between base and long exposures,
 * the ratios used for each kind, grey conversion, infrared extraction and the refusal of malformed
 * frames. Captures are made up by the fixture from a sample per plane role, and the expected
 * values are worked out here in double by two small formulas. Values compared exactly are ones a
 * float holds without rounding, or repeat the same float arithmetic; the others get a tolerance of
 * 1e-7.
 */
#include "pipeline/capture/capture_conversion.h"

#include "capture_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::pipeline {
namespace {

using testing::make_capture;
using testing::uniform_capture;

// (sample − 168) / 4096 and (long − 168) / (4096 × ratio), in double.
double base_reading(double b) { return (b - 168.0) / 4096.0; }
double long_reading(double l, double ratio) { return (l - 168.0) / (4096.0 * ratio); }

// The base red sample stays at 600 (0.10547) and only the long one changes, so each result shows
// which exposure was used: 2000 gives 0.00799 from the long alone, 4000 gives the base, and 3400
// gives 0.05978, their even mix.
TEST(CaptureConversion, MergesBaseAndLongExposuresByTheLongSample) {
  const double red_ratio = 55.959003;
  struct Case {
    uint16_t long_red;
    double expected;
  } cases[] = {
      {2000, long_reading(2000, red_ratio)},                              // long exposure, scaled down
      {4000, base_reading(600)},                                          // near clipping: base alone
      {3400, (base_reading(600) + long_reading(3400, red_ratio)) / 2.0},  // half way: the average
  };
  for (const Case& c : cases) {
    const auto capture = uniform_capture(CaptureKind::colour_hdr, 1, 1, {600, c.long_red, 700, 700, 800, 800, 300});
    const auto rgb = capture_to_rgb_default(capture);
    ASSERT_TRUE(rgb.ok()) << rgb.error().message;
    ASSERT_EQ(rgb->type(), CV_32FC3);
    EXPECT_NEAR(rgb->at<cv::Vec3f>(0, 0)[0], c.expected, 1e-7) << "long " << c.long_red;
  }
}

// Each pair holds 600 and 2000, so the long sample decides and the results differ by ratio alone:
// 1832 / (4096 × 50) is 0.008945, and with 51 it is 0.008770, far enough apart for 1e-7 to catch a
// swapped channel. The bw kinds have a single ratio, which must reach all three channels.
TEST(CaptureConversion, EachKindUsesItsOwnRatios) {
  Ratios r{{50, 51, 52}, {14, 15, 16}, 100, 30};
  const std::array<uint16_t, 7> samples{600, 2000, 600, 2000, 600, 2000, 300};
  struct Case {
    CaptureKind kind;
    std::array<double, 3> ratio;
  } cases[] = {
      {CaptureKind::colour_hdr, {50, 51, 52}},
      {CaptureKind::negative_hdr, {14, 15, 16}},
      {CaptureKind::bw_hdr, {100, 100, 100}},
      {CaptureKind::bw_hdr8, {30, 30, 30}},
  };
  for (const Case& c : cases) {
    const auto rgb = capture_to_rgb(uniform_capture(c.kind, 2, 1, samples), r);
    ASSERT_TRUE(rgb.ok()) << rgb.error().message;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rgb->at<cv::Vec3f>(0, 1)[k], long_reading(2000, c.ratio[k]), 1e-7)
          << scanners::capture_kind_name(c.kind) << " channel " << k;
    }
  }
}

// The two ratio sets differ in every number, yet the images must be equal. Sample 100 lies below
// 168 and stays negative here; merge_capture is the step that clamps colour at zero.
TEST(CaptureConversion, BaseOnlyKindsIgnoreRatiosAndKeepNegativeValues) {
  for (CaptureKind kind : {CaptureKind::live, CaptureKind::colour}) {
    const auto capture = uniform_capture(kind, 3, 2, {100, 0, 2216, 0, 4095, 0, 0});
    const auto a = capture_to_rgb(capture, nominal_ratios());
    const auto b = capture_to_rgb(capture, Ratios{{2, 3, 4}, {5, 6, 7}, 8, 9});
    ASSERT_TRUE(a.ok() && b.ok());
    const cv::Vec3f p = a->at<cv::Vec3f>(1, 2);
    EXPECT_EQ(p[0], -0.0166015625f);  // (100 − 168) / 4096, not clamped
    EXPECT_EQ(p[1], 0.5f);            // (2216 − 168) / 4096
    EXPECT_NEAR(p[2], 0.9587402, 1e-7);
    EXPECT_EQ(cv::norm(*a, *b, cv::NORM_INF), 0.0);
  }
}

// Pixel i reads 64 × i / 4096 = i / 64, which a float holds exactly, so EXPECT_EQ is possible.
// Each pixel has its own value, so mixing up rows and columns of the 4 × 3 image would show.
TEST(CaptureConversion, GreyOfABwCaptureIsItsBluePlaneRepeated) {
  const auto capture = make_capture(CaptureKind::bw, 4, 3, [](PlaneRole, size_t i) { return uint16_t(168 + 64 * i); });
  const auto grey = capture_to_grey(capture, nominal_ratios());
  const auto rgb = capture_to_rgb(capture, nominal_ratios());
  ASSERT_TRUE(grey.ok() && rgb.ok());
  ASSERT_EQ(grey->type(), CV_32FC1);
  for (int i = 0; i < 12; ++i) {
    const float expected = static_cast<float>(base_reading(168 + 64 * i));
    EXPECT_EQ(grey->at<float>(i / 4, i % 4), expected);
    EXPECT_EQ(rgb->at<cv::Vec3f>(i / 4, i % 4), cv::Vec3f(expected, expected, expected));
  }
}

// Red takes the long sample (2000), green the base (4000 is near clipping) and blue a mix (3400),
// so the average must be taken after merging.
TEST(CaptureConversion, GreyOfAColourCaptureAveragesTheMergedChannels) {
  const auto capture = uniform_capture(CaptureKind::colour_hdr, 2, 2, {600, 2000, 1000, 4000, 3000, 3400, 0});
  const auto rgb = capture_to_rgb(capture, nominal_ratios());
  const auto grey = capture_to_grey(capture, nominal_ratios());
  ASSERT_TRUE(rgb.ok() && grey.ok());
  const cv::Vec3f p = rgb->at<cv::Vec3f>(1, 1);
  // An exact comparison: changing the order or precision of the sum in the conversion could alter
  // the last bit and fail here.
  EXPECT_EQ(grey->at<float>(1, 1), (p[0] + p[1] + p[2]) / 3.0f);
}

// A 4 × 2 frame needs 8 pixels in each plane. The table holds pointers, so the three captures must
// outlive it.
TEST(CaptureConversion, RefusesCapturesWhosePlanesDisagreeWithTheirKind) {
  auto short_plane = uniform_capture(CaptureKind::colour, 4, 2, {});
  short_plane.planes[1].resize(7);
  short_plane.planes[2].resize(9);  // only the first bad plane is named
  auto extra_plane = uniform_capture(CaptureKind::colour, 4, 2, {});
  extra_plane.planes.push_back(extra_plane.planes[0]);
  auto missing_ir = uniform_capture(CaptureKind::negative_hdr, 4, 2, {});
  missing_ir.planes.pop_back();
  struct Case {
    const CaptureFrame* capture;
    const char* message;
  } cases[] = {
      {&short_plane, "plane 1 of a colour frame holds 7 pixels, not 4x2"},
      {&extra_plane, "a colour frame holds 4 planes, not 3"},
      {&missing_ir, "a negative-hdr frame holds 6 planes, not 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_capture(*c.capture).error().message, c.message);
    // The conversion has to refuse with the validator's own message instead of returning a partial
    // image.
    const auto rgb = capture_to_rgb(*c.capture, nominal_ratios());
    ASSERT_FALSE(rgb.ok());
    EXPECT_EQ(rgb.error().message, c.message);
  }
}

// The other planes hold 4000, so reading the wrong one would show at once. Infrared takes the base
// formula without a ratio, even in an HDR kind: 1000 gives 832 / 4096 = 0.203125.
TEST(CaptureConversion, InfraredPlaneIsTheSeventhPlaneOrNone) {
  const auto capture = make_capture(CaptureKind::negative_hdr, 3, 2, [](PlaneRole r, size_t i) {
    return uint16_t(r == PlaneRole::ir ? 1000 + i : 4000);
  });
  const auto ir = capture_infrared_plane(capture);
  ASSERT_TRUE(ir.ok() && ir->has_value());
  for (int i = 0; i < 6; ++i) EXPECT_EQ((*ir)->at<float>(i / 3, i % 3), float(base_reading(1000 + i)));

  auto live = uniform_capture(CaptureKind::live, 3, 2, {});
  live.planes[0].resize(1);  // malformed, but a live capture has no infrared to read
  const auto none = capture_infrared_plane(live);
  // Success with an empty optional means the kind has no infrared, which is different from an
  // error.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace ostrel::pipeline
