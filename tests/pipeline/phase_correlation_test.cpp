#include "pipeline/capture/phase_correlation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace ostrel::pipeline {
namespace {

// Textured film: noise blurred at two scales, background removed roughly.
cv::Mat texture(int rows, int cols, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat fine(rows, cols, CV_32F), coarse(rows, cols, CV_32F);
  rng.fill(fine, cv::RNG::NORMAL, 0.0, 1.0);
  rng.fill(coarse, cv::RNG::NORMAL, 0.0, 1.0);
  cv::GaussianBlur(fine, fine, cv::Size(0, 0), 1.2);
  cv::GaussianBlur(coarse, coarse, cv::Size(0, 0), 6.0);
  return fine + 4 * coarse;
}

struct Case {
  int rows, cols;   // window size (some need padding to a DFT size, some are odd)
  int dx, dy;       // how far the second cut lies left of and above the first
};

class PhaseCorrelationMatchesOpenCv : public ::testing::TestWithParam<Case> {};

TEST_P(PhaseCorrelationMatchesOpenCv, SameShiftAndResponse) {
  const Case c = GetParam();
  const cv::Mat film = texture(c.rows + 40, c.cols + 40, static_cast<uint64_t>(c.rows * 7 + c.cols));
  // Windows cut out of a wider image: the correlation reads them in place.
  const cv::Mat a = film(cv::Rect(20, 20, c.cols, c.rows));
  const cv::Mat b = film(cv::Rect(20 - c.dx, 20 - c.dy, c.cols, c.rows));

  cv::Mat window;
  cv::createHanningWindow(window, a.size(), CV_32F);
  double expected_response = 0;
  // OpenCV may window its inputs in place: give it copies.
  const cv::Point2d expected = cv::phaseCorrelate(a.clone(), b.clone(), window, &expected_response);

  for (int round = 0; round < 2; ++round) {  // the second call reuses the first call's buffers
    auto got = phase_correlate(a, b);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(std::lround(got->dx), std::lround(expected.x));
    EXPECT_EQ(std::lround(got->dy), std::lround(expected.y));
    if (cv::getOptimalDFTSize(c.rows) % 2 == 0 && cv::getOptimalDFTSize(c.cols) % 2 == 0) {
      // (An odd transform size reads half a pixel off, as OpenCV does.)
      EXPECT_EQ(std::lround(got->dx), c.dx);
      EXPECT_EQ(std::lround(got->dy), c.dy);
    }
    // Both run in single precision with different transforms, so they
    // round differently. Spectrum bins with almost no energy are normalised
    // to unit magnitude, which carries that rounding into the peak: on these
    // inputs OpenCV's own single-precision result lies up to 6e-3 px and 3%
    // of the response from its double-precision one, and the two single-
    // precision results agree to 2e-5 px and 1e-3 of the response.
    EXPECT_NEAR(got->dx, expected.x, 1e-4);
    EXPECT_NEAR(got->dy, expected.y, 1e-4);
    EXPECT_NEAR(got->response, expected_response, 2e-3 * std::fabs(expected_response));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PhaseCorrelationMatchesOpenCv,
                         ::testing::Values(Case{3840, 312, 7, -3}, Case{3840, 376, -5, 2}, Case{300, 256, 5, 3},
                                           Case{243, 125, 2, 0}, Case{97, 61, -1, 4}));

TEST(PhaseCorrelation, LeavesItsInputsAsTheyWere) {
  const cv::Mat a = texture(256, 256, 1), b = texture(256, 256, 2);
  const cv::Mat a0 = a.clone(), b0 = b.clone();
  ASSERT_TRUE(phase_correlate(a, b).ok());
  EXPECT_EQ(cv::norm(a, a0, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(b, b0, cv::NORM_INF), 0.0);
}

TEST(PhaseCorrelation, RefusesImagesOfDifferentSizesOrTypes) {
  EXPECT_FALSE(phase_correlate(cv::Mat(10, 10, CV_32F, 1.0f), cv::Mat(10, 11, CV_32F, 1.0f)).ok());
  EXPECT_FALSE(phase_correlate(cv::Mat(10, 10, CV_8U, 1), cv::Mat(10, 10, CV_8U, 1)).ok());
}

}  // namespace
}  // namespace ostrel::pipeline
