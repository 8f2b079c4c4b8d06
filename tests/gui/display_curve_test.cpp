// The display curve of one channel and a scan histogram carried through it.
#include "gui/processing/display_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace ostrel::gui {
namespace {

const legacy::ChannelLevels neutral{};  // black 0, gamma 1, white 255, crossover 0

TEST(DisplayCurve, ANeutralSlideIsTheDisplayGamma) {
  for (const uint8_t process : {uint8_t{2}, uint8_t{3}}) {
    const DisplayCurve curve(neutral, neutral, process);
    for (const float x : {0.0f, 0.01f, 0.18f, 0.5f, 0.9f, 1.0f})
      EXPECT_NEAR(display_curve(curve, x), std::pow(x, 1.0f / 2.2f), 1e-5f) << "process " << int(process) << " x " << x;
  }
}

TEST(DisplayCurve, ANegativeReadsTinyValuesAsTheLogFloor) {
  // Levels from 1e-6 up: a value at or under 1e-6 lies at the black end.
  legacy::ChannelLevels channel;
  channel.black = 0.0f;  // log10 of 0 is taken as -6
  channel.white = 255.0f;
  const DisplayCurve curve(channel, neutral, 0);
  const float at_floor = display_curve(curve, 1e-6f);
  EXPECT_EQ(display_curve(curve, 0.0f), at_floor);
  EXPECT_EQ(display_curve(curve, -1.0f), at_floor);
  EXPECT_EQ(display_curve(curve, std::nanf("")), at_floor);
  // n = 0 there: the logistic of -4 gives the print's densest black.
  const float s = 1.0f / (1.0f + std::exp(4.0f));
  EXPECT_NEAR(at_floor, std::pow(std::pow(10.0f, -4.0f * s), 0.45454544f), 1e-5f);
  // The denser the negative, the brighter the print.
  EXPECT_LT(display_curve(curve, 0.9f), display_curve(curve, 0.1f));
}

TEST(ToneCurveSamples, ANarrowBinLandsInOneDisplayBin) {
  // On a slide with gamma 1 each scan bin spans a small part of a display
  // level near the top of the curve.
  std::array<uint32_t, legacy::histogram_bins> scan{};
  scan[4000] = 700;
  std::array<float, 256> out{};
  out.fill(5.0f);  // overwritten
  tone_curve_samples(out, scan, neutral, neutral, 2);
  const DisplayCurve curve(neutral, neutral, 2);
  const float lo = display_curve(curve, 4000.0f / 4096.0f) * 255.0f;
  ASSERT_LT(display_curve(curve, 4001.0f / 4096.0f) * 255.0f - lo, 1.0f);
  const auto bin = static_cast<size_t>(std::round(lo));
  EXPECT_FLOAT_EQ(out[bin], 700.0f);
  EXPECT_FLOAT_EQ(std::accumulate(out.begin(), out.end(), 0.0f), 700.0f);
}

TEST(ToneCurveSamples, ASpanOverThreeLevelsIsSharedInThirds) {
  // Slide, black 0, white 255, and a master that stretches the display
  // curve so that scan bin 0 covers exactly display 0 .. 3: master white
  // chosen so that the curve at 1/4096 reads 3/255.
  const float at_edge = std::pow(1.0f / 4096.0f, 1.0f / 2.2f);
  legacy::ChannelLevels master;
  master.white = at_edge / (3.0f / 255.0f) * 255.0f;
  std::array<uint32_t, legacy::histogram_bins> scan{};
  scan[0] = 900;
  std::array<float, 256> out{};
  tone_curve_samples(out, scan, neutral, master, 2);
  EXPECT_NEAR(out[0], 300.0f, 0.5f);
  EXPECT_NEAR(out[1], 300.0f, 0.5f);
  EXPECT_NEAR(out[2], 300.0f, 0.5f);
  EXPECT_NEAR(out[3], 0.0f, 0.5f);
  EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0f), 900.0f, 0.01f);
}

TEST(ToneCurveSamples, AnEmptyHistogramGivesNothing) {
  std::array<uint32_t, legacy::histogram_bins> scan{};
  std::array<float, 256> out{};
  out.fill(1.0f);
  tone_curve_samples(out, scan, neutral, neutral, 0);
  for (const float v : out) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace ostrel::gui
