/*
 * Checks the steps that turn a capture into a corrected strip: merging exposures, multiplying by
 * flat field gains, turning by the scanner's rotation and carrying infrared as a fourth channel.
 * prepare_capture_corrections decides once what the scan needs, and correct_capture then applies
 * it to a frame. There are two routes to the same image, merge_capture and the correct_*_image
 * functions, and they must agree. The infrared channel carries a code: positive for a reading,
 * zero for unread, negative where mark_unread has marked it, so a reading must never end up as
 * plain zero.
 */
#include "pipeline/capture/capture_corrections.h"

#include "capture_fixture.h"
#include "pipeline/capture/capture_rotation.h"
#include "pipeline/capture/infrared_marks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace ostrel::pipeline {
namespace {

using testing::make_capture;
using testing::uniform_capture;

constexpr float tiny = 1.1754944e-38f;  // the smallest positive normal float

// 1000 gives 832 / 4096 = 0.203125 and 168 gives 0; lower samples give negative numbers, before
// the clamps tested below.
double reading(double sample) { return (sample - 168.0) / 4096.0; }

// Samples spread over the whole 12-bit range, black level and clipping included.
CaptureFrame random_capture(CaptureKind kind, size_t w, size_t h, uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same samples on every platform.
  // They are drawn plane by plane, so a change in a kind's plane order changes the picture.
  std::mt19937 rng(seed);
  return make_capture(kind, w, h, [&](PlaneRole, size_t) { return uint16_t(rng() % 4096); });
}

cv::Mat random_gain(int rows, int cols, int channels, uint32_t seed) {
  cv::Mat g(rows, cols, CV_32FC(channels));
  cv::RNG rng(seed);
  // The gains lie on both sides of 1 and none is zero, since a zero gain means the pixel is not to
  // be trusted.
  rng.fill(g, cv::RNG::UNIFORM, 0.5, 3.0);
  return g;
}

// A gain that is not given leaves its field empty, and that correction is then left out. Ratios
// and rotation keep their defaults until a test sets them.
PipelineCalibration with_flat_fields(std::optional<cv::Mat> colour, std::optional<cv::Mat> infrared) {
  PipelineCalibration c;
  if (colour) c.colour_flat_field = flat_field_planes(*colour).value();
  if (infrared) c.infrared_flat_field = flat_field_planes(*infrared).value();
  return c;
}

TEST(CaptureCorrections, FlatFieldPlanesSplitTheGainByChannel) {
  const cv::Mat gain = random_gain(3, 5, 3, 1);
  const auto planes = flat_field_planes(gain);
  ASSERT_TRUE(planes.ok());
  ASSERT_EQ(planes->planes.size(), 3u);
  EXPECT_EQ(planes->rows, 3u);
  EXPECT_EQ(planes->cols, 5u);
  // Planes are stored row by row: row 1, column 2 of a 5-column image is index 1 × 5 + 2 = 7.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(planes->planes[size_t(k)][7], gain.at<cv::Vec3f>(1, 2)[k]);

  // OpenCV numbers a type as depth + 8 × (channels − 1), so CV_16UC1, depth 2 with one channel, is
  // the type 2 of the message.
  const auto refused = flat_field_planes(cv::Mat(3, 5, CV_16UC1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "a flat field must be a float image (type 2)");
}

// Sends the same random capture and calibration through both routes and takes the largest
// difference over all pixels and channels. Random samples reach the long exposure, the mix and the
// clipped range. The tolerance of 1e-6 leaves room for the routes to round differently.
TEST(CaptureCorrections, MergePathEqualsTheImagePath) {
  struct Case {
    CaptureKind kind;
    int channels;
    double rotation;
  } cases[] = {
      {CaptureKind::colour_hdr, 3, 0},    {CaptureKind::negative_hdr, 3, 0}, {CaptureKind::colour, 3, 0.3},
      {CaptureKind::negative_hdr, 4, 0},  {CaptureKind::colour_hdr, 4, -0.5}, {CaptureKind::bw_hdr, 1, 0},
      {CaptureKind::bw_hdr8, 1, 0.25},
  };
  const int w = 24, h = 40;
  uint32_t seed = 10;
  for (const Case& c : cases) {
    const auto capture = random_capture(c.kind, w, h, ++seed);
    // A grey strip takes one colour gain plane and a colour strip three. The infrared gain is
    // given every time, also where the output has no infrared channel.
    PipelineCalibration cal = with_flat_fields(random_gain(h, w, c.channels == 1 ? 1 : 3, ++seed),
                                               random_gain(h, w, 1, ++seed));
    // All eight ratios differ, so one taken from another channel or kind would show.
    cal.ratios = Ratios{{50, 51, 52}, {14, 15, 16}, 100, 30};
    // The angle takes effect only with this flag; a prepared calibration can hold an angle and
    // leave the flag off.
    cal.rotate = c.rotation != 0;
    cal.rotation = c.rotation;
    const auto merged = merge_capture(capture, cal, c.channels);
    const auto imaged = c.channels == 1 ? correct_grey_image(capture, cal, true)
                                        : correct_colour_image(capture, cal, c.channels == 4);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    ASSERT_TRUE(imaged.ok()) << imaged.error().message;
    ASSERT_EQ(merged->type(), imaged->type());
    EXPECT_LE(cv::norm(*merged, *imaged, cv::NORM_INF), 1e-6) << scanners::capture_kind_name(c.kind) << " "
                                                               << c.channels << " channels";
  }
}

TEST(CaptureCorrections, MergePathFoldsInTheFlatFieldAndClampsColourAtZero) {
  // Red: base 1000 × gain 2; green: base 100 (below black) → 0; blue: long
  // 2000 with the slide ratio, gain 0.5.
  const auto capture = uniform_capture(CaptureKind::colour_hdr, 2, 2, {1000, 4095, 100, 4095, 600, 2000, 1000});
  cv::Mat gain(2, 2, CV_32FC3, cv::Scalar(2.0f, 3.0f, 0.5f));
  PipelineCalibration cal = with_flat_fields(gain, std::nullopt);
  const auto image = merge_capture(capture, cal, 3);
  ASSERT_TRUE(image.ok());
  const cv::Vec3f p = image->at<cv::Vec3f>(1, 0);
  // The long sample 4095 is clipped, so the base counts alone: 832 / 4096 × 2 = 0.40625.
  EXPECT_NEAR(p[0], reading(1000) * 2, 1e-7);
  // Before the clamp this is −68 / 4096 × 3. The plain conversion, capture_to_rgb, would keep the
  // negative value.
  EXPECT_EQ(p[1], 0.0f);
  // The test sets no ratios, so this one is the calibration's default: 1832 / 229208 × 0.5 is
  // about 0.003996.
  EXPECT_NEAR(p[2], (2000.0 - 168.0) / (4096.0 * 55.959003) * 0.5, 1e-7);
}

// Zero is kept for unread pixels, so a reading at or below black is raised to the smallest normal
// float. Column 0 gives 0.203125 × 2 = 0.40625, columns 1 and 2 give tiny, and column 3 gives 0
// because its gain is 0. Without a gain map column 3 is an ordinary reading of 0.203125.
TEST(CaptureCorrections, InfraredReadingsStayPositiveAndUnreadStaysZero) {
  // Infrared gain per column: 2, 1, 1, 0 (not to be trusted).
  cv::Mat ir_gain(1, 4, CV_32FC1);
  ir_gain.at<float>(0, 0) = 2, ir_gain.at<float>(0, 1) = 1, ir_gain.at<float>(0, 2) = 1, ir_gain.at<float>(0, 3) = 0;
  const uint16_t samples[] = {1000, 168, 100, 1000};
  const float expected[] = {float(reading(1000) * 2), tiny, tiny, 0.0f};
  const auto capture = make_capture(CaptureKind::negative_hdr, 4, 1, [&](PlaneRole r, size_t i) {
    return r == PlaneRole::ir ? samples[i] : uint16_t(2000);
  });
  for (bool with_gain : {true, false}) {
    const PipelineCalibration cal = with_flat_fields(std::nullopt, with_gain ? std::optional(ir_gain) : std::nullopt);
    const auto merged = merge_capture(capture, cal, 4);
    const auto imaged = correct_colour_image(capture, cal, true);
    ASSERT_TRUE(merged.ok() && imaged.ok());
    for (int i = 0; i < 4; ++i) {
      const float want = with_gain ? expected[i] : i == 0 || i == 3 ? float(reading(1000)) : tiny;
      // EXPECT_FLOAT_EQ allows four units in the last place. Zero and tiny are over eight million
      // units apart, so neither passes for the other.
      EXPECT_FLOAT_EQ(merged->at<cv::Vec4f>(0, i)[3], want) << "merge path, column " << i << ", gain " << with_gain;
      EXPECT_FLOAT_EQ(imaged->at<cv::Vec4f>(0, i)[3], want) << "image path, column " << i << ", gain " << with_gain;
    }
  }
  // No infrared plane at all: every pixel unread.
  const auto live = merge_capture(uniform_capture(CaptureKind::live, 4, 1, {1000, 0, 1000, 0, 1000, 0, 0}), {}, 4);
  const auto grey = correct_capture(uniform_capture(CaptureKind::bw_hdr8, 4, 1, {0, 0, 0, 0, 1000, 1000, 0}), {}, 0,
                                    true, true);
  ASSERT_TRUE(live.ok() && grey.ok());
  // A strip asked for with infrared has its fourth channel even when nothing can fill it.
  for (const cv::Mat* m : {&*live, &*grey}) {
    ASSERT_EQ(m->type(), CV_32FC4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->at<cv::Vec4f>(0, i)[3], 0.0f);
  }
}

// random_gain takes rows first, so this gain is 8 wide and 4 high. The colour capture fails with
// the size message itself; the grey one wraps its failure, so the outer text is only the step's
// name and the detail sits in the cause.
TEST(CaptureCorrections, AFlatFieldOfAnotherSizeFailsTheConversion) {
  const auto colour = random_capture(CaptureKind::colour_hdr, 4, 2, 3);
  const auto grey = random_capture(CaptureKind::bw_hdr8, 4, 2, 4);
  const PipelineCalibration cal = with_flat_fields(random_gain(4, 8, 3, 5), std::nullopt);
  const auto merged = correct_capture(colour, cal, 0, true, false);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error().message, "the flat field is 8x4 of 3 channel(s), the frame 4x2");
  const auto imaged = correct_capture(grey, cal, 0, true, false);
  ASSERT_FALSE(imaged.ok());
  EXPECT_EQ(imaged.error().message, "uniformity");
  ASSERT_TRUE(imaged.error().cause);
  const auto channels = merge_capture(colour, {}, 2);
  ASSERT_FALSE(channels.ok());
  EXPECT_EQ(channels.error().message, "a strip of 2 channels");
}

// In these cases the image type follows the index and the two flags, not the capture's kind: index
// 0 with infrared gives four channels even for a bw kind, and index 2 gives one channel in a scan
// but three outside it.
TEST(CaptureCorrections, EachScanCaseGivesItsImageType) {
  struct Case {
    uint8_t index;
    bool scan, infrared;
    CaptureKind kind;
    int type;
  } cases[] = {
      {0, true, true, CaptureKind::negative_hdr, CV_32FC4}, {1, true, false, CaptureKind::colour_hdr, CV_32FC3},
      {0, true, true, CaptureKind::bw_hdr, CV_32FC4},       {1, false, false, CaptureKind::bw, CV_32FC3},
      {2, true, false, CaptureKind::bw_hdr8, CV_32FC1},     {2, true, false, CaptureKind::colour, CV_32FC1},
      {2, false, false, CaptureKind::bw_hdr8, CV_32FC3},
  };
  for (const Case& c : cases) {
    const auto image = correct_capture(random_capture(c.kind, 6, 4, 9), {}, c.index, c.scan, c.infrared);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image->type(), c.type) << int(c.index) << " " << scanners::capture_kind_name(c.kind);
  }
  // Index 3 matches no scan case and has to fail, not fall back to another one.
  EXPECT_FALSE(correct_capture(random_capture(CaptureKind::bw, 6, 4, 9), {}, 3, true, false).ok());
}

TEST(CaptureCorrections, RotationTurnsByMinusTheAngleAboutTheCentre) {
  // Turned by 90°, pixel (x, y) of an 8 × 8 image about (4, 4) lands at
  // (8 − y, x): clockwise as seen, for a positive angle.
  cv::Mat image(8, 8, CV_32FC1, cv::Scalar(0));
  image.at<float>(1, 5) = 1.0f;  // x 5, y 1
  const auto turned = rotate_image(image, 90.0);
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned->at<float>(5, 7), 1.0f);
  // A sum of 1 shows the pixel moved whole, with nothing smeared into its neighbours. As the
  // centre is (4, 4) and not (3.5, 3.5), a pixel in row 0 would land at x = 8, outside the image.
  EXPECT_EQ(cv::sum(*turned)[0], 1.0);
}

TEST(CaptureCorrections, RotationsBelowTwoHundredthsOfADegreeAreNotApplied) {
  // As tall as a capture: 0.02° moves its ends by two thirds of a pixel.
  const auto capture = random_capture(CaptureKind::negative_hdr, 8, 3840, 21);
  const cv::Mat straight = merge_capture(capture, {}, 3).value();
  for (double degrees : {0.019, -0.019, 0.02, -0.02}) {
    ostrel::testing::LogCapture log;
    CorrectionInputs inputs;
    // Otherwise the missing flat field would log a warning of its own, and the check below expects
    // the rotation line alone.
    inputs.flat_field_wanted = false;
    inputs.rotation_degrees = degrees;
    const auto cal = prepare_capture_corrections(inputs);
    ASSERT_TRUE(cal.ok());
    // The limit itself counts as applied: 0.019 leaves the image as it is and 0.02 turns it, in
    // both directions.
    const bool applied = std::abs(degrees) >= 0.02;
    EXPECT_EQ(cal->rotate, applied) << degrees;
    // The angle is kept and logged even when it is too small to apply, so code that turns images
    // must go by rotate, not by a nonzero rotation.
    EXPECT_EQ(cal->rotation, degrees);
    EXPECT_EQ(log.summaries(), std::vector<std::string>{fmt::format(
                                   "INFO ostrel::pipeline::rotation rotation: {:.4f}° (the scanner's calibration)",
                                   degrees)});
    const cv::Mat corrected = merge_capture(capture, *cal, 3).value();
    EXPECT_EQ(cv::norm(corrected, straight, cv::NORM_INF) > 0, applied) << degrees;
  }
}

// Gains of 1 are enough, since the tests that use them look at which maps are kept and at their
// sizes. cv::Mat takes the height first.
FlatFieldGains gains_of_size(int w, int h, bool infrared) {
  FlatFieldGains g;
  g.colour_gain = cv::Mat(h, w, CV_32FC3, cv::Scalar(1, 1, 1));
  g.blue_gain = cv::Mat(h, w, CV_32FC1, cv::Scalar(1));
  if (infrared) g.infrared_gain = cv::Mat(h, w, CV_32FC1, cv::Scalar(1));
  return g;
}

// Index 0 and 1 keep three colour planes and index 2 keeps one. Infrared is kept for index 0 with
// a callback, while index 2 drops it despite the callback. A missing infrared part or a missing
// flat field gives a warning and the scan goes on; only a wrong size is an error.
TEST(CaptureCorrections, PreparationKeepsTheGainsTheScanNeeds) {
  struct Case {
    uint8_t index;
    bool callback, flat_field, infrared_part;
    size_t colour_planes;
    bool infrared_field;
    const char* warning;
  } cases[] = {
      {0, true, true, true, 3, true, nullptr},
      {1, false, true, true, 3, false, nullptr},
      {2, true, true, true, 1, false, nullptr},
      {0, true, true, false, 3, false,
       "uniformity: this scanner's flat field has no infrared part; the dust map is made against the infrared "
       "backlight as it is"},
      {0, true, false, false, 0, false,
       "uniformity: this scanner has no flat field; scanning WITHOUT uniformity correction"},
  };
  for (const Case& c : cases) {
    ostrel::testing::LogCapture log;
    CorrectionInputs inputs;
    inputs.capture_index = c.index;
    inputs.infrared_callback = c.callback;
    inputs.capture_width = 40;
    inputs.capture_height = 64;
    if (c.flat_field) inputs.flat_field = gains_of_size(40, 64, c.infrared_part);
    const auto cal = prepare_capture_corrections(inputs);
    ASSERT_TRUE(cal.ok()) << cal.error().message;
    EXPECT_EQ(cal->colour_flat_field ? cal->colour_flat_field->planes.size() : 0, c.colour_planes);
    EXPECT_EQ(cal->infrared_flat_field.has_value(), c.infrared_field);
    // The mask of unread sensels comes and goes with the infrared gain.
    EXPECT_EQ(cal->unread_mask.has_value(), c.infrared_field);
    EXPECT_EQ(log.matching("uniformity"), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// Eight rows too few (3832 against 3840) are enough to refuse. Checked here, the mismatch stops
// the scan before it starts; correct_capture would find it only with a frame in hand.
TEST(CaptureCorrections, AFlatFieldOfAnotherSizeFailsTheScansStart) {
  CorrectionInputs inputs;
  inputs.capture_width = 512;
  inputs.capture_height = 3840;
  inputs.flat_field = gains_of_size(512, 3832, false);
  const auto cal = prepare_capture_corrections(inputs);
  ASSERT_FALSE(cal.ok());
  EXPECT_EQ(cal.error().message,
            "the colour flat field is 512x3832 sensels but this scanner's captures are 512x3840; measure the flat "
            "field again before scanning");
}

// Marks grow by 12 pixels on each side. The bright block covers x 60 to 64 and y 40 to 44, so its
// mark reaches x 48 to 76 and y 28 to 56. The probe at (76, 56) is the far corner, which shows
// that the growth is square, and (47, 40) and (62, 57) lie one pixel outside.
TEST(InfraredMarks, UnreadMaskMarksSenselsBrighterThanTheirRowsAndGrowsThem) {
  cv::Mat gain(96, 96, CV_32FC1, cv::Scalar(1.0f));
  gain(cv::Rect(60, 40, 5, 5)).setTo(0.8f);  // transmission 1.25: more than 1.12 × the rows' usual
  gain(cv::Rect(10, 80, 3, 3)).setTo(0.0f);  // untrusted: not marked by this mask
  gain(cv::Rect(10, 10, 3, 3)).setTo(0.9f);  // transmission 1.11: within the tolerance
  const auto mask = infrared_unread_mask(gain, false, 0);
  ASSERT_TRUE(mask.ok()) << mask.error().message;
  ASSERT_EQ(mask->type(), CV_8UC1);
  struct Probe {
    int x, y;
    uint8_t value;
  } probes[] = {{62, 42, 255}, {60 - 12, 40, 255}, {64 + 12, 44 + 12, 255}, {60 - 13, 40, 0}, {62, 44 + 13, 0},
                {11, 81, 0},   {11, 11, 0}};
  for (const Probe& p : probes) EXPECT_EQ(mask->at<uint8_t>(p.y, p.x), p.value) << p.x << "," << p.y;

  // Turned with the captures: by 90°, (x, y) moves to (96 − y, x).
  const auto turned = infrared_unread_mask(gain, true, 90.0);
  ASSERT_TRUE(turned.ok());
  // The block's middle (62, 42) moves to (54, 62), and at() takes the row first. The same spot is
  // unmarked in the mask that was not turned, so this cannot pass without the rotation.
  EXPECT_EQ(turned->at<uint8_t>(62, 96 - 42), 255);
  EXPECT_EQ(mask->at<uint8_t>(62, 96 - 42), 0);

  const auto refused = infrared_unread_mask(cv::Mat(4, 4, CV_32FC3), false, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the infrared gain map must be CV_32FC1, got type 21");
}

// Marking turns the sign and keeps the size, so the reading can still be recovered. Zero, NaN and
// a subnormal such as 1e-39 become −tiny, which is surely below zero; −0.5 is already negative and
// stays. The last pixel lies outside the mask.
TEST(InfraredMarks, MarkUnreadNegatesReadingsUnderTheMask) {
  const float in[] = {0.3f, 0.0f, -0.0f, NAN, -0.5f, 1e-39f, 0.7f};
  const float out[] = {-0.3f, -tiny, -tiny, -tiny, -0.5f, -tiny, 0.7f};
  cv::Mat image(1, 7, CV_32FC4);
  cv::Mat mask(1, 7, CV_8UC1, cv::Scalar(255));
  mask.at<uint8_t>(0, 6) = 0;
  for (int i = 0; i < 7; ++i) image.at<cv::Vec4f>(0, i) = cv::Vec4f(0.1f, 0.2f, 0.3f, in[i]);
  ASSERT_TRUE(mark_unread(image, mask).ok());
  for (int i = 0; i < 7; ++i) {
    const cv::Vec4f p = image.at<cv::Vec4f>(0, i);
    EXPECT_EQ(p[3], out[i]) << i;
    EXPECT_TRUE(std::signbit(p[3]) || i == 6) << i;
    EXPECT_EQ(cv::Vec3f(p[0], p[1], p[2]), cv::Vec3f(0.1f, 0.2f, 0.3f));
  }
  cv::Mat three(1, 7, CV_32FC3);
  // The first pair has an image without an infrared channel, the second a mask one column short;
  // both get the same message.
  for (const auto& [img, m] : {std::pair{&three, mask}, std::pair{&image, cv::Mat(1, 6, CV_8UC1)}}) {
    const auto refused = mark_unread(*img, m);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "mark_unread takes a CV_32FC4 strip and a CV_8UC1 mask of its size");
  }
}

TEST(InfraredMarks, AttachAndDetachRoundTrip) {
  cv::Mat colour = random_gain(5, 7, 3, 31), frame = random_gain(5, 7, 1, 32);
  // Negative values stand for marked readings and must come back unchanged; if −tiny were flushed
  // to zero, the mark would be lost.
  frame.at<float>(2, 3) = -tiny;
  frame.at<float>(4, 6) = -0.25f;
  // Copies of a cv::Mat share their pixels, so clones go in and the originals stay as they were
  // for the comparisons.
  const auto four = attach(colour.clone(), frame.clone());
  ASSERT_TRUE(four.ok());
  ASSERT_EQ(four->type(), CV_32FC4);
  const auto parts = detach(*four);
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(cv::norm(parts->colour, colour, cv::NORM_INF), 0);
  EXPECT_EQ(parts->infrared.at<float>(2, 3), -tiny);
  EXPECT_EQ(cv::norm(parts->infrared, frame, cv::NORM_INF), 0);

  struct Case {
    cv::Mat image, frame;
    const char* message;
  } cases[] = {
      {cv::Mat(3, 4, CV_32FC1), cv::Mat(3, 4, CV_32FC1),
       "attach takes a CV_32FC3 image and a CV_32FC1 infrared frame (got types 5 and 5)"},
      {cv::Mat(3, 4, CV_32FC3), cv::Mat(2, 4, CV_32FC1), "the infrared frame is 4x2, the image 4x3"},
  };
  // Sizes in the message are width by height, so cv::Mat(2, 4) is reported as 4x2.
  for (Case& c : cases) EXPECT_EQ(attach(c.image, c.frame).error().message, c.message);
  EXPECT_EQ(detach(colour).error().message, "detach takes a CV_32FC4 strip, got type 21");
}

}  // namespace
}  // namespace ostrel::pipeline
