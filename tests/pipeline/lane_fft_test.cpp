/*
 * Checks the four-lane FFT against a slow double-precision sum written straight from the
 * definition. Seeded random sequences, a different one in each lane, are packed into
 * single-precision lane buffers, transformed through a plan for the length, and compared bin by
 * bin with the sum for that lane. The complex test covers both directions from fresh input; the
 * real test feeds the half spectrum it has just computed into the inverse. Lengths without a plan
 * must yield null.
 */
#include "pipeline/capture/lane_fft.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace ostrel::pipeline {
namespace {

using Sequence = std::vector<std::complex<double>>;

// The transform by its definition, in double precision: sum of x[j] e^(∓2πijk/n).
Sequence direct_dft(const Sequence& x, bool inverse) {
  const size_t n = x.size();
  Sequence out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum;
    for (size_t j = 0; j < n; ++j) {
      // Taking j * k modulo n drops whole turns, which leave the value unchanged, and keeps the
      // angle below one turn so that it loses no precision. With n = 5, j = 3, k = 4 the index is
      // 12 % 5 = 2, an angle of 4π/5 in place of 24π/5.
      const double angle = (inverse ? 2 : -2) * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      sum += x[j] * std::polar(1.0, angle);
    }
    out[k] = sum;
  }
  return out;
}

// Four different random sequences, one per lane, values in [-1, 1).
std::vector<Sequence> random_lanes(int n, bool real, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<Sequence> lanes(4, Sequence(static_cast<size_t>(n)));
  for (auto& s : lanes)
    for (auto& v : s) v = {rng.uniform(-1.0, 1.0), real ? 0.0 : rng.uniform(-1.0, 1.0)};
  return lanes;
}

// Rounding in single precision grows slowly with the length; a wrong
// twiddle or a misplaced output is off by the size of the values themselves.
double tolerance(int n) { return 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(n + 1.0); }

class LaneFftLengths : public ::testing::TestWithParam<int> {};

TEST_P(LaneFftLengths, ComplexTransformsMatchTheDirectSum) {
  const int n = GetParam();
  const auto plan = fft_plan(n);
  ASSERT_NE(plan, nullptr);
  const auto lanes = random_lanes(n, false, static_cast<uint64_t>(n));
  for (bool inverse : {false, true}) {
    // The transform overwrites its input, so each direction fills new buffers from the untouched
    // lanes.
    std::vector<Lanes> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
    for (size_t j = 0; j < re.size(); ++j)
      for (int l = 0; l < 4; ++l) {
        re[j][l] = static_cast<float>(lanes[static_cast<size_t>(l)][j].real());
        im[j][l] = static_cast<float>(lanes[static_cast<size_t>(l)][j].imag());
      }
    fft_lanes(*plan, inverse, re.data(), im.data());
    for (int l = 0; l < 4; ++l) {
      const Sequence want = direct_dft(lanes[static_cast<size_t>(l)], inverse);
      for (size_t k = 0; k < want.size(); ++k) {
        // The allowed error is absolute: 2e-6 at n = 1, about 0.0015 at n = 3840.
        ASSERT_NEAR(re[k][l], want[k].real(), tolerance(n)) << "bin " << k << " lane " << l << " inverse " << inverse;
        ASSERT_NEAR(im[k][l], want[k].imag(), tolerance(n)) << "bin " << k << " lane " << l << " inverse " << inverse;
      }
    }
  }
}

// The lengths have no prime factors but 2, 3 and 5, alone, as powers (243 is 3^5) and mixed.
INSTANTIATE_TEST_SUITE_P(Lengths, LaneFftLengths,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 8, 9, 12, 15, 25, 60, 100, 125, 243, 320, 3840));

class RealFftLengths : public ::testing::TestWithParam<int> {};

TEST_P(RealFftLengths, HalfSpectrumAndBackMatchTheDirectSum) {
  const int n = GetParam();
  const auto plan = real_fft_plan(n);
  ASSERT_NE(plan, nullptr);
  const auto lanes = random_lanes(n, true, static_cast<uint64_t>(n) + 7);
  // For real input bin n − k is the conjugate of bin k, so the bins past this half carry nothing
  // new.
  const size_t half = static_cast<size_t>(half_spectrum_length(n));
  std::vector<Lanes> x(static_cast<size_t>(n)), re(half), im(half), back(static_cast<size_t>(n));
  for (size_t j = 0; j < x.size(); ++j)
    for (int l = 0; l < 4; ++l) x[j][l] = static_cast<float>(lanes[static_cast<size_t>(l)][j].real());
  real_forward_lanes(*plan, x.data(), re.data(), im.data());
  for (int l = 0; l < 4; ++l) {
    const Sequence want = direct_dft(lanes[static_cast<size_t>(l)], false);
    for (size_t k = 0; k < half; ++k) {
      ASSERT_NEAR(re[k][l], want[k].real(), tolerance(n)) << "bin " << k << " lane " << l;
      ASSERT_NEAR(im[k][l], want[k].imag(), tolerance(n)) << "bin " << k << " lane " << l;
    }
  }
  // Unscaled inverse: n times the original samples.
  real_inverse_lanes(*plan, re.data(), im.data(), back.data());
  // The tolerance grows by n along with the values: at n = 4 a sample of 0.5 must come back as
  // 2.0. The forward transform must have left x intact, as it is the reference here.
  for (size_t j = 0; j < x.size(); ++j)
    for (int l = 0; l < 4; ++l) ASSERT_NEAR(back[j][l], n * x[j][l], n * tolerance(n)) << "sample " << j << " lane " << l;
}

// Even lengths go through a complex transform of half the length, odd ones
// through a whole one.
INSTANTIATE_TEST_SUITE_P(Lengths, RealFftLengths,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 8, 10, 15, 64, 100, 125, 243, 256, 320, 384));

TEST(LaneFft, OffersNoPlanForOtherLengths) {
  EXPECT_EQ(fft_plan(0), nullptr);
  EXPECT_EQ(fft_plan(7), nullptr);
  // A factor of 3 does not make up for the 11.
  EXPECT_EQ(fft_plan(3 * 11), nullptr);
  // An even real length needs a plan for its half, here 7.
  EXPECT_EQ(real_fft_plan(2 * 7), nullptr);
}

}  // namespace
}  // namespace ostrel::pipeline
