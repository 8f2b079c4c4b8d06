// Display levels from channel histograms: the displayed bins of known
// values, the master points, the master gamma and its bounds, the roll
// summary and the frame step.
#include "legacy/display_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>

namespace ostrel::legacy {
namespace {

ChannelHistograms one_bin(size_t bin, uint32_t count) {
  ChannelHistograms h{};
  for (auto& ch : h) ch[bin] = count;
  return h;
}

size_t only_filled_bin(const DisplayHistogram& h) {
  size_t found = h.size();
  for (size_t b = 0; b < h.size(); ++b)
    if (h[b] != 0) {
      EXPECT_EQ(found, h.size()) << "more than one bin filled";
      found = b;
    }
  return found;
}

// Displayed bins worked out by hand from the conversion's formulas.
TEST(ChannelDisplayHistogram, PlacesKnownValues) {
  // The source bin whose centre is 160 / 255 of full scale: (b + 0.5) / 16 = 160.
  const size_t at_160 = 2559;
  struct Case {
    const char* name;
    ChannelLevels levels;
    uint8_t process;
    size_t expected;
  };
  const Case cases[] = {
      // Negative at its white point: n = 1, print density 4 σ(0) = 2, t = 0.01, 255 × 0.01^(1/2.2) = 31.4.
      {"negative at white", {10, 1, 160, 0}, 0, 31},
      // At its black point: n = 0, density 4 σ(−4) = 0.07194, t = 0.8474, 255 × t^(1/2.2) = 236.53.
      {"negative at black", {160, 1, 250, 0}, 0, 237},
      // Positive at its white point: fully lit.
      {"positive at white", {10, 1, 160, 0}, 2, 255},
      // Positive halfway, gamma 1: 255 × 0.5^(1/2.2) = 186.0.
      {"positive halfway", {0, 1, 320, 0}, 2, 186},
  };
  for (const Case& c : cases) {
    ChannelHistogram h{};
    h[at_160] = 7;
    const DisplayHistogram shown = channel_display_histogram(h, c.levels, c.process);
    EXPECT_EQ(only_filled_bin(shown), c.expected) << c.name;
    EXPECT_EQ(shown[c.expected], 7u) << c.name;
  }
}

TEST(ChannelDisplayHistogram, NegativesSkipTheLowestSixteenBins) {
  ChannelHistogram h{};
  for (size_t b = 0; b < 16; ++b) h[b] = 1000;
  const DisplayHistogram neg = channel_display_histogram(h, {1, 1, 200, 0}, 0);
  const DisplayHistogram pos = channel_display_histogram(h, {1, 1, 200, 0}, 2);
  uint64_t neg_total = 0, pos_total = 0;
  for (size_t b = 0; b < 256; ++b) {
    neg_total += neg[b];
    pos_total += pos[b];
  }
  EXPECT_EQ(neg_total, 0u);
  EXPECT_EQ(pos_total, 15000u);  // bin 0 is skipped by positives too
}

TEST(HistogramLevels, OnlyTheLowestBinsGiveTheDefaultPoints) {
  ChannelHistograms h{};
  for (auto& ch : h)
    for (size_t b = 0; b < 16; ++b) ch[b] = 5000;
  const FrameLevels levels = histogram_levels(h, false, 0, {200, 200, 200}, {});
  for (int c = 1; c <= 3; ++c) {
    EXPECT_FLOAT_EQ(levels.channels[c].black, 1.0f);
    EXPECT_FLOAT_EQ(levels.channels[c].white, 254.0f);
  }
  // Nothing reaches the display: master 0..255.
  EXPECT_EQ(levels.master(), (ChannelLevels{0, 1, 255, 0}));
}

TEST(HistogramLevels, EqualMasterPointsAreKeptOneApart) {
  // Every sample in one bin: all three channels display in one bin.
  const FrameLevels levels = histogram_levels(one_bin(1600, 1000), true, 0, {200, 200, 200}, {});
  EXPECT_GT(levels.master().black, 0.0f);
  EXPECT_EQ(levels.master().white, levels.master().black + 1.0f);
}

TEST(HistogramLevels, ConversionRaisesNegativeWhitesToTheBase) {
  ChannelHistograms h{};
  for (auto& ch : h)
    for (size_t b = 400; b < 1600; ++b) ch[b] = 10;
  const FrameLevels plain = histogram_levels(h, false, 0, {230, 60, 230}, {});
  const FrameLevels converted = histogram_levels(h, true, 0, {230, 60, 230}, {});
  EXPECT_FLOAT_EQ(converted.channels[1].white, 230.0f);
  EXPECT_FLOAT_EQ(converted.channels[2].white, plain.channels[2].white);  // already above 60
  EXPECT_FLOAT_EQ(converted.channels[1].black, plain.channels[1].black);
}

TEST(HistogramLevels, PositivesTakeTheirBlackFromTheBaseRatioOrTheirOwnCalibration) {
  ChannelHistograms h{};
  for (auto& ch : h)
    for (size_t b = 320; b < 3200; ++b) ch[b] = 10;  // 20 .. 200 on the 0..255 scale
  const Triple base{200, 200, 200};
  const FrameLevels by_ratio = histogram_levels(h, true, 2, base, {});
  const FrameLevels own = histogram_levels(h, true, 2, base, {true, {5, 50, 500}});
  const float lo1 = histogram_point(h[0], 0.005f, 1);
  for (int c = 1; c <= 3; ++c) {
    EXPECT_FLOAT_EQ(by_ratio.channels[c].white, 200.0f);
    EXPECT_NEAR(by_ratio.channels[c].black, lo1, 1e-4f);  // ratio lo1 / 200 times white 200
  }
  EXPECT_FLOAT_EQ(own.channels[1].black, 5.0f);
  EXPECT_FLOAT_EQ(own.channels[2].black, lo1);
  EXPECT_FLOAT_EQ(own.channels[3].black, lo1);
  EXPECT_EQ(by_ratio.master().gamma, 1.0f);
}

TEST(InitChannelLevels, ClampsBlackAndDropsCrossoversForBlackAndWhite) {
  struct Case {
    uint8_t process;
    bool crossovers;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, false}}) {
    const FrameLevels l = init_channel_levels({-4, 80, 300}, {200, 200, 200}, {0.1f, -0.2f, 0.05f}, c.process);
    EXPECT_EQ(l.master(), ChannelLevels{});
    EXPECT_FLOAT_EQ(l.channels[1].black, 0.0f);
    EXPECT_FLOAT_EQ(l.channels[2].black, 80.0f);
    EXPECT_FLOAT_EQ(l.channels[3].black, 199.0f);
    EXPECT_FLOAT_EQ(l.channels[1].crossover, c.crossovers ? 0.1f : 0.0f) << int{c.process};
    EXPECT_FLOAT_EQ(l.channels[2].crossover, c.crossovers ? -0.2f : 0.0f);
  }
}

TEST(MasterGamma, MovesTheAnchorTowardsPointFourFiveWithinBounds) {
  // The anchor that displays at exactly 0.45 with gamma 1: its transmission
  // is 0.45^2.2 = 0.17252, its density 0.76316 = 4 σ(raw) with raw =
  // ln(0.19079 / 0.80921) = −1.44489, and the anchor 1 + raw / 4.
  EXPECT_NEAR(master_gamma_for_anchor(0.63878f, 0, 255), 1.0f, 2e-3f);
  struct Case {
    float anchor, lo, white, expected;
  };
  for (const Case& c : {Case{-10, 0, 255, 0.75f}, Case{3, 0, 255, 1.35f}, Case{0.6f, 250, 251, 1.35f},
                        Case{0.6f, 0, 1, 0.75f}}) {
    const float g = master_gamma_for_anchor(c.anchor, c.lo, c.white);
    EXPECT_FLOAT_EQ(g, c.expected) << c.anchor << " " << c.lo << ".." << c.white;
  }
  for (float a = -2; a <= 3; a += 0.05f) {
    const float g = master_gamma_for_anchor(a, 20, 230);
    EXPECT_GE(g, 0.75f);
    EXPECT_LE(g, 1.35f);
  }
}

FrameAutoLevels solved(Triple black, Triple crossover, float confidence, float anchor) {
  FrameAutoLevels f;
  f.black = black;
  f.crossover = crossover;
  f.confidence = confidence;
  f.anchor = anchor;
  return f;
}

TEST(SummariseFrameAutolevels, MediansAndConfidenceWeightedCrossovers) {
  const FrameAutoLevels one = solved({10, 10, 10}, {0.2f, 0, 0}, NAN, 0.4f);
  const FrameAutoLevels two = solved({100, 10, 1}, {0, 0.1f, 0}, 1.0f, 0.6f);
  EXPECT_FALSE(summarise_frame_autolevels(std::vector{one}).has_value());
  const auto s = summarise_frame_autolevels(std::vector{one, two});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->count, 2u);
  // Yb: 1 for the first frame; 2 × 0.2126 + 0.7152 + 0 = 1.1404 for the second.
  EXPECT_NEAR(s->luma, (1.0f + 1.1404f) / 2, 1e-5f);
  EXPECT_NEAR(s->offset[0], ((1 - 1.0f) + (2 - 1.1404f)) / 2, 1e-5f);
  EXPECT_NEAR(s->offset[2], ((1 - 1.0f) + (0 - 1.1404f)) / 2, 1e-5f);
  // A NaN confidence weighs 0.001 against 1.
  EXPECT_NEAR(s->crossover[0], 0.2f * 0.001f / 1.001f, 1e-7f);
  EXPECT_NEAR(s->crossover[1], 0.1f / 1.001f, 1e-7f);
  EXPECT_FLOAT_EQ(s->anchor, 0.5f);
}

TEST(FrameAutoLevels, ARollListOfOneIsIgnoredAndOfTwoSetsTheBalance) {
  ChannelHistograms h{};
  for (auto& ch : h)
    for (size_t b = 100; b < 3000; ++b) ch[b] = 3;
  const Triple base{300, 200, 180};  // R is held at 254.5
  const FrameAutoLevels frame = solved({20, 15, 10}, {0.05f, 0, -0.05f}, 0.5f, 0.5f);
  const FrameAutoLevels other = solved({40, 10, 10}, {0, 0, 0}, 0.5f, 0.5f);
  const FrameLevels alone = frame_auto_levels(h, frame, base, {}, 0);
  EXPECT_FLOAT_EQ(alone.channels[1].white, 254.5f);
  EXPECT_FLOAT_EQ(alone.channels[1].black, 20.0f);
  EXPECT_FLOAT_EQ(alone.channels[3].crossover, -0.05f);
  EXPECT_EQ(frame_auto_levels(h, frame, base, std::vector{other}, 0), alone);
  const FrameLevels balanced = frame_auto_levels(h, frame, base, std::vector{frame, other}, 0);
  EXPECT_NE(balanced, alone);
  // The frame keeps the luma of its log black points.
  Triple b{balanced.channels[1].black, balanced.channels[2].black, balanced.channels[3].black};
  const auto log_luma = [](const Triple& t) {
    return luma_r * std::log10(t[0]) + luma_g * std::log10(t[1]) + luma_b * std::log10(t[2]);
  };
  EXPECT_NEAR(log_luma(b), log_luma(frame.black), 1e-5f);
  EXPECT_FLOAT_EQ(balanced.channels[1].crossover, 0.025f);
}

TEST(RollAutoLevels, DisplayCountsAddWithoutWrapping) {
  // A dark bin at the 32-bit limit in one frame, and one more count in the
  // next: wrapped, the dark bin would nearly vanish and the master points
  // would move to the single bright bin.
  ChannelHistograms dark = one_bin(200, std::numeric_limits<uint32_t>::max());
  ChannelHistograms more = one_bin(200, 1);
  for (auto& ch : more) ch[3000] = 1000;
  AutoLevelsSummary summary;
  summary.count = 2;
  summary.luma = 1.0f;
  summary.anchor = 0.5f;
  const Triple base{220, 220, 220};
  const FrameLevels levels = roll_auto_levels(base, summary, std::vector{dark, more}, 0);
  const FrameLevels dark_only = roll_auto_levels(base, summary, std::vector{dark}, 0);
  EXPECT_EQ(levels.master().black, dark_only.master().black);
  EXPECT_EQ(levels.master().white, dark_only.master().white);
  EXPECT_FLOAT_EQ(levels.channels[1].black, 10.0f);  // 10^(0 + 1)
}

TEST(RollAutoLevels, FramesCountAsTheirSummedCounts) {
  // The roll's master points come from the frames' shown counts added up;
  // each frame's bin lands in the same shown bin, so the shown counts of
  // the summed counts must be the same, also where a sum reaches the top.
  constexpr uint32_t most = std::numeric_limits<uint32_t>::max();
  std::vector<ChannelHistograms> frames(3);
  for (size_t f = 0; f < frames.size(); ++f)
    for (size_t c = 0; c < 3; ++c)
      for (size_t b = 200 + 150 * f; b < 3000 + 200 * c; b += 3) frames[f][c][b] = 1 + static_cast<uint32_t>((b * (f + 2)) % 41);
  frames[0][0][900] = 7;
  frames[1][0][900] = most - 5;  // with the others' counts in that bin, past the top
  frames[2][2][4000] = most;
  const struct {
    ChannelLevels levels;
    uint8_t process;
  } cases[] = {{{12, 1.0f, 230, 0}, 0}, {{30, 1.4f, 200, 0.1f}, 0}, {{5, 0.8f, 250, -0.05f}, 2}};
  for (const auto& k : cases) {
    for (size_t c = 0; c < 3; ++c) {
      DisplayHistogram added{};
      ChannelHistogram summed{};
      for (const ChannelHistograms& h : frames) {
        const DisplayHistogram shown = channel_display_histogram(h[c], k.levels, k.process);
        for (size_t b = 0; b < added.size(); ++b)
          added[b] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{added[b]} + shown[b], most));
        for (size_t b = 0; b < summed.size(); ++b)
          summed[b] = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{summed[b]} + h[c][b], most));
      }
      EXPECT_EQ(channel_display_histogram(summed, k.levels, k.process), added) << "channel " << c;
    }
  }
  ChannelHistograms summed{};
  for (const ChannelHistograms& h : frames) add_counts(summed, h);
  EXPECT_EQ(summed[0][900], most);
  EXPECT_EQ(summed[2][4000], most);
  EXPECT_EQ(summed[1][500], frames[0][1][500] + frames[1][1][500] + frames[2][1][500]);
}

TEST(AutolevelsFrameStep, PassesOverFramesWithoutAResult) {
  std::vector<FrameEntry> entries(3);
  for (size_t i = 1; i < 3; ++i) {
    entries[i].grid.columns = 10;
    entries[i].grid.rows = 10;
    for (int k = 0; k < 100; ++k) {
      const float v = 20.0f + static_cast<float>(k);
      entries[i].grid.cells.push_back({v, v, v});
    }
  }
  size_t next = 0;
  std::vector<size_t> yielded;
  while (auto step = autolevels_frame_step(entries, {400, 200, 200}, 0, next)) {
    yielded.push_back(step->index);
    EXPECT_FLOAT_EQ(step->levels.channels[1].white, 254.5f);
  }
  EXPECT_EQ(yielded, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(next, 3u);
}

}  // namespace
}  // namespace ostrel::legacy
