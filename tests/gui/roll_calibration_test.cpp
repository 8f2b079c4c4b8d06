// The roll calibration: which frames feed it, and when a new result counts
// as a change.
#include "gui/roll/roll_calibration.h"
#include "edit_roll.h"
#include "gui/frame_view/calibration_upkeep.h"
#include "gui/roll/frame_levels_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Channel 0 is the master, then R, G and B. The B black of 0.5 lies below 1 on purpose, for the
// cases where the logarithm reads 0.
legacy::FrameLevels reference_calibration() {
  legacy::FrameLevels l;
  l.channels[0] = {10.0f, 1.1f, 240.0f, 0.0f};
  l.channels[1] = {20.0f, 1.0f, 200.0f, 0.01f};
  l.channels[2] = {15.0f, 1.0f, 180.0f, 0.0f};
  l.channels[3] = {0.5f, 1.0f, 150.0f, -0.02f};
  return l;
}

TEST(RollCalibration, SmallMovesCountAsUnchangedAndVisibleOnesAsChanged) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*change)(legacy::FrameLevels&);
    bool unchanged;
  };
  // The cases rule out both a single fixed difference and a single fixed ratio. R white may move
  // by 1.9 unnoticed while R black moving by 1 counts as a change; and 20 to 20.3 and 200 to 203
  // are both a factor of 1.015, yet only the second is a change. Keep such pairs when altering the
  // limits. The master's crossover and the R gamma are ignored even for large moves.
  const Case cases[] = {
      {"nothing", [](legacy::FrameLevels&) {}, true},
      {"R black 20 to 20.3 and master white +0.4",
       [](legacy::FrameLevels& l) {
         l.channels[1].black = 20.3f;
         l.channels[0].white += 0.4f;
       },
       true},
      {"R white 200 to 203", [](legacy::FrameLevels& l) { l.channels[1].white = 203.0f; }, false},
      {"R white 200 to 201.9", [](legacy::FrameLevels& l) { l.channels[1].white = 201.9f; }, true},
      {"master white +0.6", [](legacy::FrameLevels& l) { l.channels[0].white += 0.6f; }, false},
      {"master gamma +0.03", [](legacy::FrameLevels& l) { l.channels[0].gamma += 0.03f; }, false},
      {"master crossover", [](legacy::FrameLevels& l) { l.channels[0].crossover = 0.3f; }, true},
      {"R gamma", [](legacy::FrameLevels& l) { l.channels[1].gamma = 2.0f; }, true},
      {"G crossover +0.006", [](legacy::FrameLevels& l) { l.channels[2].crossover += 0.006f; }, false},
      {"R black 20 to 21", [](legacy::FrameLevels& l) { l.channels[1].black = 21.0f; }, false},
      // Below 1 the logarithm reads 0: the plain difference decides.
      {"B black 0.5 to 0.51", [](legacy::FrameLevels& l) { l.channels[3].black = 0.51f; }, true},
      {"B black 0.5 to 0.9", [](legacy::FrameLevels& l) { l.channels[3].black = 0.9f; }, false},
      {"a NaN black", [](legacy::FrameLevels& l) { l.channels[2].black = std::numeric_limits<float>::quiet_NaN(); },
       false},
      {"a NaN master white",
       [](legacy::FrameLevels& l) { l.channels[0].white = std::numeric_limits<float>::quiet_NaN(); }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so the changes do not add up from one case to the next.
    legacy::FrameLevels now = reference_calibration();
    c.change(now);
    EXPECT_EQ(calibration_unchanged(reference_calibration(), now), c.unchanged) << c.what;
    if (!c.unchanged) continue;
    // Nothing here is one-sided but the NaN, which is never unchanged.
    EXPECT_EQ(calibration_unchanged(now, reference_calibration()), c.unchanged) << c.what << " (reversed)";
  }
}

// A negative roll of three analysed frames with solutions.
EditRoll negative_roll() {
  // The frames differ on purpose in centre, histogram and grid, so that a result taken from one
  // frame can be told from one taken from all three.
  EditRoll r(3);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  for (uint32_t n = 1; n <= 3; ++n) {
    FrameAnalysis a;
    a.centre = 550.0f + 1000.0f * static_cast<float>(n - 1);
    // Each frame fills its bins from a different start, 400, 500 and 600 for n = 1, 2 and 3, up to
    // 2499, with counts between 12 and 16.
    legacy::ChannelHistograms h{};
    for (size_t c = 0; c < 3; ++c)
      for (size_t b = 300 + 100 * n; b < 2500; ++b) h[c][b] = 12 + static_cast<uint32_t>(b % 5);
    a.histograms = PackedHistograms(h);
    legacy::CellGrid grid;
    grid.columns = 24;
    grid.rows = 16;
    // The grid has 24 * 16 = 384 cells, so t climbs by almost 1 across it, starting at 0.02 for
    // frame 1 and 0.06 for frame 3. All three colours rise together with t.
    for (uint32_t i = 0; i < grid.columns * grid.rows; ++i) {
      const float t = static_cast<float>(i) / 384.0f + 0.02f * static_cast<float>(n);
      grid.cells.push_back({40.0f + 150.0f * t, 30.0f + 120.0f * t, 22.0f + 95.0f * t});
    }
    a.grid = grid;
    r.roll.frame_analysis[n] = a;
    // The analysis must be stored in the roll first: this call is given only the roll and the
    // frame number.
    refresh_frame_autolevels(r.roll, n);
  }
  EXPECT_EQ(r.roll.autolevel_solutions.size(), 3u) << "the fixture frames must solve";
  return r;
}

TEST(RollCalibration, ANegativeUsesTheSummaryOfItsFramesSolutions) {
  EditRoll r = negative_roll();
  // The roll has no calibration yet, so the first result counts as a change without being forced.
  ASSERT_TRUE(refresh_roll_calibration(r.roll, false));
  EXPECT_FALSE(r.roll.levels_dirty);
  std::vector<AutoLevelsSolution> solutions;
  std::vector<legacy::ChannelHistograms> histograms;
  // The expected value is built apart from the roll's own refresh, from the same solutions and
  // unpacked histograms in frame order.
  for (uint32_t n = 1; n <= 3; ++n) {
    solutions.push_back(r.roll.autolevel_solutions.at(n));
    histograms.push_back(r.roll.frame_analysis.at(n).histograms.unpack());
  }
  const auto summary = legacy::summarise_frame_autolevels(solutions);
  ASSERT_TRUE(summary.has_value());
  const legacy::FrameLevels expected = legacy::roll_auto_levels({200, 150, 110}, *summary, histograms, 0);
  ASSERT_TRUE(r.roll.roll_calibration.has_value());
  EXPECT_EQ(*r.roll.roll_calibration, expected);
  EXPECT_EQ(r.roll.roll_levels, expected);

  // The same again is no change; forced, it is stored all the same.
  EXPECT_FALSE(refresh_roll_calibration(r.roll, false));
  EXPECT_TRUE(refresh_roll_calibration(r.roll, true));

  // A stored calibration holding a NaN is always replaced.
  r.roll.roll_calibration->channels[1].white = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(refresh_roll_calibration(r.roll, false));
  EXPECT_EQ(*r.roll.roll_calibration, expected);
}

TEST(RollCalibration, ANegativeWithoutBaseOrWithOneSolutionKeepsItsCalibration) {
  EditRoll r = negative_roll();
  const legacy::FrameLevels kept = reference_calibration();
  // A known calibration is planted so that the checks at the end can tell an untouched value from
  // a recomputed one.
  r.roll.roll_calibration = kept;
  r.roll.autolevel_solutions.erase(2);
  r.roll.autolevel_solutions.erase(3);
  // Forcing skips the comparison with the old result, not the need for input: there is still
  // nothing to store.
  EXPECT_FALSE(refresh_roll_calibration(r.roll, true)) << "one solution is no summary";
  EditRoll no_base = negative_roll();
  no_base.roll.roll_calibration = kept;
  // This roll keeps its three solutions, so the missing base alone stops the refresh.
  no_base.roll.roll_base.reset();
  EXPECT_FALSE(refresh_roll_calibration(no_base.roll, true));
  EXPECT_EQ(*r.roll.roll_calibration, kept);
  EXPECT_EQ(*no_base.roll.roll_calibration, kept);
}

TEST(RollCalibration, ASlideRollUsesItsSummedHistograms) {
  EditRoll r = negative_roll();
  r.roll.session.film = FilmSnapshot{};
  // The film's process is what turns the same fixture into a slide roll; its frames and solutions
  // stay as they were.
  r.roll.session.film->process = FilmProcess::e6;
  // The base measured in a slide's gaps is its unexposed film, nearly black:
  // no white for the roll.
  r.roll.roll_base = std::array<float, 3>{1.2f, 0.9f, 1.0f};
  // The sum is taken bin by bin over the three frames. Bin 400 is filled by frame 1 alone and
  // holds 12, bin 500 holds 24 from two frames, and bin 600 holds 36 from all three.
  legacy::ChannelHistograms sum{};
  for (uint32_t n = 1; n <= 3; ++n) {
    const legacy::ChannelHistograms frame = r.roll.frame_analysis.at(n).histograms.unpack();
    for (size_t c = 0; c < 3; ++c)
      for (size_t b = 0; b < legacy::histogram_bins; ++b) sum[c][b] += frame[c][b];
  }
  ASSERT_TRUE(refresh_roll_calibration(r.roll, false));
  // No recorded base level and pedestal 0: the black point 230 everywhere.
  EXPECT_EQ(*r.roll.roll_calibration, legacy::histogram_levels(sum, true, 2, {230, 230, 230}, {}));
  // One frame's histogram alone gives another result: all were summed.
  EXPECT_NE(*r.roll.roll_calibration,
            legacy::histogram_levels(r.roll.frame_analysis.at(1).histograms.unpack(), true, 2, {230, 230, 230}, {}));

  // A slide roll with no analysed frame has nothing to calibrate from.
  r.roll.frame_analysis.clear();
  // The solutions are still in the roll here, so this also shows that a slide does not fall back
  // on them.
  EXPECT_FALSE(refresh_roll_calibration(r.roll, true));
}

TEST(RollCalibration, WithConversionOffNothingIsComputed) {
  EditRoll r = negative_roll();
  r.roll.invert = false;
  // Set by hand so that the last check means something: the flag is cleared even though the
  // refresh returns false and stores nothing.
  r.roll.levels_dirty = true;
  EXPECT_FALSE(refresh_roll_calibration(r.roll, true));
  EXPECT_FALSE(r.roll.roll_calibration.has_value());
  EXPECT_FALSE(r.roll.levels_dirty);
}

TEST(RollCalibration, TheUpkeepRecomputesFollowingFramesAndSavesOnAChange) {
  EditRoll r = negative_roll();
  for (uint32_t n = 1; n <= 3; ++n) {
    // Read before any roll calibration exists. Storing the same value as the frame's levels and as
    // its automatic levels makes the frame one that follows the roll, not one set by hand.
    const legacy::FrameLevels automatic = effective_frame_levels(r.roll, n);
    r.roll.frame_levels[n] = automatic;
    r.roll.auto_levels[n] = automatic;
  }
  r.roll.levels_dirty = true;
  // One call does the whole chain: it refreshes the calibration, carries it to the following
  // frames and saves the record.
  keep_frame_levels(r.roll);
  ASSERT_TRUE(r.roll.roll_calibration.has_value());
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(r.roll.frame_levels.at(n), *r.roll.roll_calibration) << n;
  ASSERT_TRUE(r.saved());
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  // The record's frames count from 0 and the roll's from 1, so this entry is frame 1. It must hold
  // the new white, which shows that the save came after the frames were recomputed.
  EXPECT_EQ(written.frames[0].master.white, r.roll.roll_calibration->channels[0].white);
}

}  // namespace
}  // namespace ostrel::gui
