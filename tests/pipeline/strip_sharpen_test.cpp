/*
 * Checks sharpen_strip against a plain whole-image version of the same filter and against images
 * whose result is known beforehand. A SharpenState carries the left context from one call to the
 * next, and the optional next strip gives the right context, so strips of one roll must go through
 * one state in order. The parameterised tests run in the log and the gamma domain, since the
 * filter works on converted tones rather than on the raw values. The remaining tests cover pixels
 * without a reading, context that does not fit, and input that is refused.
 */
#include "pipeline/capture/strip_sharpen.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

namespace ostrel::pipeline {
namespace {

cv::Mat uniform(int rows, int cols, int channels, float v) {
  return cv::Mat(rows, cols, CV_32FC(channels), cv::Scalar::all(v));
}

// Values from 0.02 to 0.9 lie above zero and above the log domain's lower limit, so every pixel
// counts as read and is sharpened. The fixed seed gives the same texture in each run.
cv::Mat textured(int rows, int cols, int channels, uint64_t seed) {
  cv::Mat m(rows, cols, CV_32FC(channels));
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0.02, 0.9);
  return m;
}

using testing::max_difference;

// The sharpening written out with OpenCV's own filters over the whole
// image at once, zero beyond its borders: what a strip with its neighbours'
// context must come out as.
cv::Mat reference_sharpen(const cv::Mat& image, bool gamma) {
  // Wraps the constant's memory without copying it. The cast is needed because cv::Mat takes a
  // non-const pointer; the filter just reads it.
  const cv::Mat kernel(1, 7, CV_32F, const_cast<float*>(SHARPEN_KERNEL.data()));
  auto blur = [&](const cv::Mat& in) {
    cv::Mat out;
    cv::sepFilter2D(in, out, CV_32F, kernel, kernel.t(), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    return out;
  };
  std::vector<cv::Mat> ch;
  cv::split(image, ch);
  const int n = std::min(image.channels(), 3);
  cv::Mat mask = cv::Mat::zeros(image.size(), CV_32F);
  // A pixel counts as read when at least one of its colour channels is above zero, so (0, 0.2, 0)
  // is kept in all three channels.
  for (int c = 0; c < n; ++c) mask.setTo(1.0f, ch[c] > 0.0f);
  const cv::Mat mask_blur = blur(mask);
  std::vector<cv::Mat> out = ch;
  for (int c = 0; c < n; ++c) {
    cv::Mat t(image.size(), CV_32F);
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        const float v = ch[c].at<float>(y, x);
        // 0.45454544 is 1 / 2.2, undone by the power of 2.2 below. -11.09034 is the natural
        // logarithm of 1.5259022e-05, so the floor meets the log curve without a jump and zero
        // never reaches std::log.
        t.at<float>(y, x) = mask.at<float>(y, x) == 0.0f ? 0.0f
                            : gamma                      ? std::pow(std::max(v, 0.0f), 0.45454544f)
                            : v <= 1.5259022e-05f        ? -11.09034f
                                                         : std::log(v);
      }
    const cv::Mat b = blur(t);
    // out starts as headers that share their pixels with ch; the clone lets this channel be
    // written while ch keeps the input.
    out[c] = ch[c].clone();
    for (int y = 0; y < image.rows; ++y)
      for (int x = 0; x < image.cols; ++x) {
        const float v = ch[c].at<float>(y, x);
        const float m = mask_blur.at<float>(y, x);
        if (mask.at<float>(y, x) == 0.0f || m <= 0.0f || (!gamma && v < 1.5259022e-05f)) continue;
        const float tt = t.at<float>(y, x);
        // In the log domain a tone 0.01 above its surroundings rises by 0.0275, which is about 2.8
        // % more light. At 0.02 above, the gain would be about 5.7 % and the clamp cuts it to 5 %.
        const float s = tt + 2.75f * (tt - b.at<float>(y, x) / m);
        const float sharp = gamma ? std::pow(std::max(s, 0.0f), 2.2f) : std::exp(s);
        // For a value of 0.4 the result stays between 0.381 and 0.42, which keeps strong edges
        // from growing halos.
        out[c].at<float>(y, x) = std::clamp(sharp, v / 1.05f, v * 1.05f);
      }
  }
  cv::Mat merged;
  cv::merge(out, merged);
  return merged;
}

struct DomainCase {
  bool gamma;
  int channels;
};

// GoogleTest finds this overload through the namespace of DomainCase and uses it to name the
// parameter in failure messages.
void PrintTo(const DomainCase& c, std::ostream* os) {
  *os << (c.gamma ? "gamma" : "log") << " domain, " << c.channels << " channel(s)";
}

class SharpenDomains : public ::testing::TestWithParam<DomainCase> {};

// In the first column 4 of the kernel's 7 taps fall on the strip. The blurred tones and the
// blurred mask shrink by the same share there, so their quotient is still the tone and nothing is
// left to sharpen.
TEST_P(SharpenDomains, AUniformStripComesBackUnchanged) {
  const auto [gamma, channels] = GetParam();
  SharpenState state{.gamma_domain = gamma};
  const cv::Mat strip = uniform(300, 40, channels, 0.37f);
  const cv::Mat next = uniform(300, 40, channels, 0.37f);
  // The first strip has no left context at all: it must not darken there.
  auto first = sharpen_strip(state, strip.clone(), &next);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_LT(max_difference(*first, strip), 2e-6);
  // The last strip has no right context either.
  auto last = sharpen_strip(state, next.clone(), nullptr);
  ASSERT_TRUE(last.ok());
  EXPECT_LT(max_difference(*last, strip), 2e-6);
}

// The reference reads nothing but unsharpened pixels. The state must therefore carry the input
// columns of the left strip, not its sharpened ones, or the columns beside the seam would differ.
TEST_P(SharpenDomains, NeighbouringStripsSharpenAsOneImage) {
  const auto [gamma, channels] = GetParam();
  // 300 rows cross several bands of SHARPEN_BAND_ROWS and their halos.
  const cv::Mat a = textured(300, 24, channels, 1), b = textured(300, 17, channels, 2);
  cv::Mat whole;
  cv::hconcat(a, b, whole);
  const cv::Mat expected = reference_sharpen(whole, gamma);

  SharpenState state{.gamma_domain = gamma};
  auto left = sharpen_strip(state, a.clone(), &b);
  auto right = sharpen_strip(state, b.clone(), nullptr);
  ASSERT_TRUE(left.ok() && right.ok());
  cv::Mat joined;
  cv::hconcat(*left, *right, joined);
  EXPECT_LT(max_difference(joined, expected), 1e-4);
  // Without this check, a filter and a reference that both did nothing would pass.
  EXPECT_GT(max_difference(joined, whole), 0.01) << "sharpening changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Strips, SharpenDomains,
                         ::testing::Values(DomainCase{false, 3}, DomainCase{true, 3}, DomainCase{false, 1},
                                           DomainCase{true, 1}, DomainCase{false, 4}, DomainCase{true, 4}),
                         [](const ::testing::TestParamInfo<DomainCase>& info) {
                           // Gives names such as Log3 and Gamma4. GoogleTest requires them to be
                           // unique and free of spaces and punctuation.
                           return std::string(info.param.gamma ? "Gamma" : "Log") + std::to_string(info.param.channels);
                         });

TEST(SharpenStrip, AnEdgeGainsContrastOnBothSides) {
  cv::Mat strip = uniform(64, 32, 3, 0.1f);
  strip.colRange(16, 32).setTo(cv::Scalar::all(0.4));
  SharpenState state;
  auto out = sharpen_strip(state, strip.clone(), nullptr);
  ASSERT_TRUE(out.ok());
  EXPECT_LT(out->at<cv::Vec3f>(32, 15)[0], 0.1f);
  EXPECT_GT(out->at<cv::Vec3f>(32, 16)[0], 0.4f);
  // The kernel reaches 3 columns to each side, so column 5 sees columns 2 to 8, all at 0.1.
  EXPECT_NEAR(out->at<cv::Vec3f>(32, 5)[0], 0.1f, 1e-6);  // far from the edge nothing changes
}

// A frame's picture on film base, its grain as the film has it: a
// negative's picture denser than its clear base, a slide's lighter than
// its black rebate.
struct FrameOnBase {
  const char* film;
  bool gamma;
  float base, picture;
};

void PrintTo(const FrameOnBase& f, std::ostream* os) { *os << f.film; }

class SharpenFrameEdges : public ::testing::TestWithParam<FrameOnBase> {};

// Grain of up to 4 % either way would hide a change at the edge of a single pixel, so whole lines
// are averaged: 80 pixels for a column, 64 for a row.
TEST_P(SharpenFrameEdges, ThePicturesEdgeRowsAndColumnsStayLikeTheirNeighbours) {
  const FrameOnBase& f = GetParam();
  // The picture holds rows [16, 112) and columns [24, 104) of the strip.
  constexpr int rows = 128, cols = 128, top = 16, bottom = 112, left = 24, right = 104;
  cv::Mat strip = uniform(rows, cols, 3, f.base);
  cv::RNG rng(7);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const float grain = 1.0f + static_cast<float>(rng.uniform(-0.04, 0.04));
      strip.at<cv::Vec3f>(y, x) = cv::Vec3f::all(f.picture * grain);
    }
  SharpenState state;
  state.gamma_domain = f.gamma;
  auto out = sharpen_strip(state, strip.clone(), nullptr);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // The mean of a column's (or row's) picture pixels, away from the corners.
  auto column = [&](int x) {
    double sum = 0;
    for (int y = top + 8; y < bottom - 8; ++y) sum += out->at<cv::Vec3f>(y, x)[1];
    return sum / (bottom - top - 16);
  };
  auto row = [&](int y) {
    double sum = 0;
    for (int x = left + 8; x < right - 8; ++x) sum += out->at<cv::Vec3f>(y, x)[1];
    return sum / (right - left - 16);
  };
  // Each edge against the picture three to eight pixels in from it.
  struct Edge {
    const char* name;
    double edge, inside;
  };
  auto inside = [](auto line, int from, int step) {
    double sum = 0;
    // From three pixels in, the 7-tap kernel no longer reaches the film base, so these six lines
    // show the picture undisturbed.
    for (int k = 3; k <= 8; ++k) sum += line(from + step * k);
    return sum / 6;
  };
  const Edge edges[] = {
      {"first column", column(left), inside(column, left, 1)},
      {"last column", column(right - 1), inside(column, right - 1, -1)},
      {"first row", row(top), inside(row, top, 1)},
      {"last row", row(bottom - 1), inside(row, bottom - 1, -1)},
  };
  // The reference's clamp lets a pixel change by 5 % at most; the tolerance of 6 % leaves a little
  // room for grain.
  for (const Edge& e : edges) EXPECT_NEAR(e.edge / e.inside, 1.0, 0.06) << f.film << ": the picture's " << e.name;
}

INSTANTIATE_TEST_SUITE_P(Films, SharpenFrameEdges,
                         ::testing::Values(FrameOnBase{"negative", false, 0.55f, 0.15f},
                                           FrameOnBase{"slide", true, 0.002f, 0.5f}),
                         [](const ::testing::TestParamInfo<FrameOnBase>& info) {
                           return std::string(info.param.film);
                         });

TEST(SharpenStrip, APixelWithoutReadingIsLeftOutOfItsNeighbours) {
  cv::Mat strip = uniform(40, 40, 3, 0.5f);
  // All three channels are zero, so the mask leaves the pixel out. Taken as a tone, its log floor
  // would drag down the blur around it and brighten the neighbours.
  strip.at<cv::Vec3f>(20, 20) = cv::Vec3f(0, 0, 0);
  SharpenState state;
  auto out = sharpen_strip(state, strip.clone(), nullptr);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->at<cv::Vec3f>(20, 20), cv::Vec3f(0, 0, 0));
  // Its neighbours see only the uniform readable pixels around them.
  EXPECT_LT(max_difference(*out, strip), 2e-6);
}

TEST(SharpenStrip, TinyValuesInTheLogDomainAndTheFourthChannelPassUnchanged) {
  cv::Mat strip = textured(50, 30, 4, 3);
  // The other channels of this pixel are readable, so the mask keeps it. It is the value's own
  // place below 1.5259022e-05 that must leave it unchanged.
  strip.at<cv::Vec4f>(10, 10)[1] = 1e-6f;
  std::vector<cv::Mat> before;
  cv::split(strip, before);
  SharpenState state;
  auto out = sharpen_strip(state, strip.clone(), nullptr);
  ASSERT_TRUE(out.ok());
  std::vector<cv::Mat> after;
  cv::split(*out, after);
  EXPECT_EQ(after[1].at<float>(10, 10), 1e-6f);
  EXPECT_EQ(max_difference(after[3], before[3]), 0.0);
  EXPECT_GT(max_difference(after[0], before[0]), 0.01);
}

// The kernel needs three columns to the right, so two are treated like none. The 0.9 would show in
// the last columns if they were used.
TEST(SharpenStrip, ANextStripOfTwoColumnsGivesNoRightContext) {
  const cv::Mat strip = textured(20, 16, 3, 4);
  SharpenState with_next, alone;
  const cv::Mat narrow = uniform(20, 2, 3, 0.9f);
  auto a = sharpen_strip(with_next, strip.clone(), &narrow);
  auto b = sharpen_strip(alone, strip.clone(), nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(max_difference(*a, *b), 0.0);
}

// The first call leaves context 30 rows high in the state. The 20-row strip must come out exactly
// as from a fresh state, without an error.
TEST(SharpenStrip, ContextOfAnotherHeightIsIgnored) {
  SharpenState state;
  ASSERT_TRUE(sharpen_strip(state, textured(30, 10, 3, 5), nullptr).ok());
  const cv::Mat strip = textured(20, 10, 3, 6);
  SharpenState fresh;
  auto a = sharpen_strip(state, strip.clone(), nullptr);
  auto b = sharpen_strip(fresh, strip.clone(), nullptr);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(max_difference(*a, *b), 0.0);
}

TEST(SharpenStrip, RefusesWhatIsNotAContinuousFloatTile) {
  SharpenState state;
  auto bytes = sharpen_strip(state, cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), nullptr);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message, "sharpen takes a continuous float tile, got type 16");

  const cv::Mat wide = textured(8, 16, 3, 7);
  // A view of half the columns keeps the row spacing of the wide image, so its rows do not follow
  // each other in memory. Type 21 is CV_32FC3, the right type: the refusal is about the layout.
  auto view = sharpen_strip(state, wide.colRange(0, 8), nullptr);
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error().message, "sharpen takes a continuous float tile, got type 21");

  // A next strip of the same type and height must be continuous as well;
  // the strip is then left as it was.
  cv::Mat strip = textured(8, 8, 3, 8);
  const cv::Mat copy = strip.clone();
  const cv::Mat next = wide.colRange(0, 8);
  // The strip goes in without a clone, so anything written to it before the refusal would show in
  // the comparison with the copy.
  auto refused = sharpen_strip(state, strip, &next);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(max_difference(strip, copy), 0.0);
}

}  // namespace
}  // namespace ostrel::pipeline
