// The histogram of the selected frames: what it counts, its smoothing and
// its scale.
#include "gui/processing/selection_histogram.h"

#include "edit_roll.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::gui {
namespace {

using gui::testing::EditRoll;

// Puts the whole count of each channel into one raw bin, so a test can work out by hand where it
// must land. The cells stay empty.
FrameAnalysis analysis_with(uint32_t red_bin, uint32_t green_bin, uint32_t blue_bin, uint32_t count) {
  legacy::ChannelHistograms h{};
  h[0][red_bin] = count;
  h[1][green_bin] = count;
  h[2][blue_bin] = count;
  FrameAnalysis a;
  a.histograms = PackedHistograms(h);
  return a;
}

// Frame 1 has counts but is not selected, so the flat result comes from the empty selection. The
// scale stays at 1 and not 0.
TEST(SelectionHistogram, NoSelectionLiesFlat) {
  EditRoll edit(3);
  edit.roll.frame_analysis[1] = analysis_with(100, 200, 300, 50);
  const SelectionHistogram h = selection_histogram(edit.roll);
  EXPECT_EQ(h.scale, 1.0f);
  for (size_t k = 0; k < 256; ++k) {
    EXPECT_EQ(h.sum[k], 0.0f) << k;
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(h.channels[c][k], 0.0f);
  }
}

// 4096 raw bins fall into 256 by whole division by 16: 200 goes to 12, 16 to 1, 4095 to 255.
TEST(SelectionHistogram, ARollNotInvertedShowsTheRawFilmSixteenBinsToOne) {
  EditRoll edit(3);
  edit.roll.invert = false;
  edit.roll.frame_analysis[1] = analysis_with(100, 200, 4095, 50);
  edit.roll.frame_analysis[2] = analysis_with(111, 16, 0, 7);
  // Its 1000 counts would land in bin 0 and spoil both that bin and the total.
  edit.roll.frame_analysis[3] = analysis_with(5, 5, 5, 1000);  // not selected
  edit.roll.selected = {1, 2, 3};
  edit.roll.selected.erase(3);
  const auto counts = selected_frames_counts(edit.roll);
  EXPECT_EQ(counts[0][6], 57u) << "raw bins 100 and 111 both fall in bin 6";
  EXPECT_EQ(counts[1][12], 50u);
  EXPECT_EQ(counts[1][1], 7u);
  EXPECT_EQ(counts[2][255], 50u);
  EXPECT_EQ(counts[2][0], 7u);
  uint64_t total = 0;
  for (const auto& ch : counts)
    for (const uint32_t v : ch) total += v;
  // 50 + 7 counts in each of three channels make 171: none lost, none counted twice.
  EXPECT_EQ(total, 3u * 57u);
}

TEST(SelectionHistogram, ASelectedFrameWithoutAnAnalysisAddsNothing) {
  EditRoll edit(2);
  edit.roll.invert = false;
  edit.roll.frame_analysis[1] = analysis_with(0, 0, 0, 10);
  edit.roll.selected = {1, 2};
  const auto with_two = selected_frames_counts(edit.roll);
  edit.roll.selected = {1};
  EXPECT_EQ(selected_frames_counts(edit.roll), with_two);
}

// Checks the totals alone, since the bins depend on the levels.
TEST(SelectionHistogram, AnInvertedRollCountsWhatTheLevelsShow) {
  EditRoll edit(1);
  edit.roll.frame_analysis[1] = analysis_with(2000, 2000, 2000, 300);
  edit.roll.selected = {1};
  const auto counts = selected_frames_counts(edit.roll);
  for (size_t c = 0; c < 3; ++c) {
    uint64_t total = 0;
    for (const uint32_t v : counts[c]) total += v;
    EXPECT_NEAR(static_cast<double>(total), 300.0, 2.0) << "channel " << c;
  }
}

// The weights are exp(-l²/18), cut off after nine bins to either side, hence the exact zeros from
// bin 10 on.
TEST(SmoothHistogram, OneFullBinAtTheEdgeSpreadsOverTenBins) {
  std::array<uint32_t, 256> bins{};
  bins[0] = 1000;
  const std::array<float, 256> s = smooth_histogram(bins);
  for (size_t k = 0; k <= 9; ++k) EXPECT_GT(s[k], 0.0f) << k;
  for (size_t k = 10; k < 256; ++k) EXPECT_EQ(s[k], 0.0f) << k;
  // Renormalised at the end: bin 0's weights are those of l = 0..9 only.
  float norm = 0.0f;
  for (int l = 0; l <= 9; ++l) norm += std::exp(-static_cast<float>(l * l) / 18.0f);
  // The ten weights add up to about 4.25, so bin 0 keeps about 235 of its 1000.
  EXPECT_NEAR(s[0], 1000.0f / norm, 1e-3f);
  EXPECT_GT(s[0], s[1]);
  EXPECT_GT(s[8], s[9]);
}

// Holds at the edges only because the weights are renormalised there; divided by the full sum of
// about 7.51, bin 0 would sink to about 22.7.
TEST(SmoothHistogram, AFlatHistogramStaysFlat) {
  std::array<uint32_t, 256> bins{};
  bins.fill(40);
  for (const float v : smooth_histogram(bins)) EXPECT_NEAR(v, 40.0f, 1e-3f);
}

}  // namespace
}  // namespace ostrel::gui
