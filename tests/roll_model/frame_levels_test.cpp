// Each frame's levels and correction on the open roll's model: what the
// colour engine is given and when.
#include "roll_model/frame_levels.h"

#include "negative_cell_grid.h"
#include "numbered_roll.h"
#include "roll_model/finetune_values.h"
#include "roll_model/record_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

using testing::ModelRoll;

// Counts spread over bins 400..2400 of each channel.
legacy::ChannelHistograms spread_histograms() {
  legacy::ChannelHistograms h{};
  // Sixteen bins make one level, so the filled bins run from level 25 to just under 150. The
  // remainder varies the counts from 10 to 16, differently in each channel, so the three
  // histograms are not copies of one another.
  for (size_t c = 0; c < 3; ++c)
    for (size_t b = 400; b < 2400; ++b) h[c][b] = 10 + static_cast<uint32_t>((b * (c + 1)) % 7);
  return h;
}

// The centre matters beyond the place of the frame: it is the first of the four inputs that decide
// whether a frame is solved again.
FrameAnalysis analysis_at(float centre, bool with_grid = true) {
  FrameAnalysis a;
  a.centre = centre;
  a.histograms = PackedHistograms(spread_histograms());
  if (with_grid) a.grid = ostrel::testing::negative_cell_grid();
  return a;
}

// Compares with written-out numbers and not with identity_levels(), which other tests use as their
// expected value.
void expect_identity(const legacy::FrameLevels& levels) {
  for (const legacy::ChannelLevels& c : levels.channels) {
    EXPECT_EQ(c.black, 0.0f);
    EXPECT_EQ(c.gamma, 1.0f);
    EXPECT_EQ(c.white, 255.0f);
    EXPECT_EQ(c.crossover, 0.0f);
  }
}

TEST(FrameLevels, AFrameWithoutAnalysisHasTheIdentityOnEveryChannel) {
  ModelRoll r(2);
  // The base is set first, so that the identity on frame 1 can come from nothing but its missing
  // analysis.
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  expect_identity(effective_frame_levels(r.roll, 1));
  r.roll.frame_analysis[2] = analysis_at(1550);
  const legacy::FrameLevels analysed = effective_frame_levels(r.roll, 2);
  EXPECT_NE(analysed, identity_levels()) << "an analysed frame gets levels of its own";
}

TEST(FrameLevels, TheFixedBlackPointComesFromTheBaseLevelLessThePedestal) {
  struct Case {
    std::optional<float> base_level;
    float pedestal;
    float black;
  };
  // The point is (base level - pedestal) x 255, with 230/255 standing in when no level is
  // recorded. 0.5 less 0.1 gives 102. A pedestal of 0.9 leaves 230 - 229.5 = 0.5, which is raised
  // to 2, and 1.2 gives 306, which is lowered to 254.
  const Case cases[] = {
      {std::nullopt, 0.0f, 230.0f},  // 230/255 of full scale
      {0.5f, 0.1f, 102.0f},
      {std::nullopt, 0.9f, 2.0f},  // below 2 is held at 2
      {1.2f, 0.0f, 254.0f},        // above 254 is held at 254
  };
  for (const Case& c : cases) {
    ScanMeta scan;
    scan.base_level = c.base_level;
    scan.pedestal = c.pedestal;
    EXPECT_NEAR(fixed_black_point(scan), c.black, 1e-3f) << c.pedestal;
  }
}

TEST(FrameLevels, WithoutAFilmBaseANegativeTakesTheFixedBlackPointAsItsBase) {
  ModelRoll r(1);
  // Every sample at level 100: the histogram's own white is far below the
  // fixed point of 230, which a negative's white may not fall below.
  legacy::ChannelHistograms h{};
  for (size_t c = 0; c < 3; ++c) h[c][1600] = 5000;
  const ComputedLevels computed = compute_frame_levels(r.roll, h, nullptr);
  EXPECT_FALSE(computed.solution);
  // Channel 0 is the master, so the three colours are channels 1 to 3, while the histograms count
  // them from 0.
  for (size_t c = 1; c < 4; ++c) EXPECT_NEAR(computed.levels.channels[c].white, 230.0f, 1e-3f) << c;

  r.roll.session.scan.pedestal = 0.1f;  // (230/255 - 0.1) x 255 = 204.5
  const ComputedLevels lower = compute_frame_levels(r.roll, h, nullptr);
  for (size_t c = 1; c < 4; ++c) EXPECT_NEAR(lower.levels.channels[c].white, 204.5f, 1e-3f) << c;

  // Conversion off: the histogram's own points, nothing raised.
  r.roll.invert = false;
  // With nothing raised, the white stays near level 100, where all the samples lie; 110 leaves
  // some room for how the end point is picked.
  const ComputedLevels plain = compute_frame_levels(r.roll, h, nullptr);
  for (size_t c = 1; c < 4; ++c) EXPECT_LT(plain.levels.channels[c].white, 110.0f) << c;
}

TEST(FrameLevels, ASlideRollsWhiteIsItsClearFilmNotItsDarkGaps) {
  ModelRoll r(1);
  r.roll.session.film = FilmSnapshot{};
  r.roll.session.film->process = FilmProcess::e6;
  // A slide scan records the empty gate at 110 % of full scale; the gaps
  // between its frames read as the unexposed film they are, nearly black.
  r.roll.session.scan.base_level = 1.1f;
  const legacy::ChannelHistograms h = spread_histograms();  // levels 25 to 150
  struct Case {
    const char* name;
    std::optional<std::array<float, 3>> roll_base;
  } cases[] = {{"no base measured", std::nullopt}, {"the dark gaps measured", std::array<float, 3>{1.2f, 0.9f, 1.0f}}};
  // Both cases must give the same levels. If the measured gaps were used as for a negative, a base
  // near level 1 would take the place of the white.
  for (const Case& c : cases) {
    r.roll.roll_base = c.roll_base;
    const ComputedLevels computed = compute_frame_levels(r.roll, h, nullptr);
    EXPECT_FALSE(computed.solution) << c.name << ": a slide film is never solved roll-wide";
    for (size_t ch = 1; ch < 4; ++ch) {
      // 1.1 x 255 is 280.5, which is held at 254, the same upper limit as for the fixed point.
      EXPECT_FLOAT_EQ(computed.levels.channels[ch].white, 254.0f) << c.name << ", channel " << ch;
      // The black at the frame's darkest samples, level 25.6.
      EXPECT_LE(computed.levels.channels[ch].black, 26.0f) << c.name << ", channel " << ch;
    }
    // What the frame's own samples show: its lightest, level 150, well
    // short of white.
    const legacy::DisplayHistogram shown = legacy::channel_display_histogram(h[1], computed.levels.channels[1], 2);
    // Level 150 lies about 54 % of the way from 25.6 to 254, so no sample may land in the last
    // display bin.
    EXPECT_EQ(shown[255], 0u) << c.name << ": a frame of mid levels comes out burnt";
  }
}

TEST(FrameLevels, MediansReachTheSolverClampedButAreRecordedAsMeasured) {
  ModelRoll r(1);
  // Red and green lie just outside the range the solver is given, and blue well inside it, so both
  // limits are tested at once.
  r.roll.roll_base = std::array<float, 3>{1.0f, 255.0f, 180.0f};
  r.roll.frame_analysis[1] = analysis_at(550);
  refresh_frame_autolevels(r.roll, 1);
  ASSERT_EQ(r.roll.autolevel_inputs.count(1), 1u);
  // The record holds the centre and then the three medians before clamping.
  EXPECT_EQ(r.roll.autolevel_inputs[1], (std::array<float, 4>{550.0f, 1.0f, 255.0f, 180.0f}));
  EXPECT_TRUE(r.roll.levels_dirty);

  // The expected solution is made directly from the limits, 1 raised to 2 and 255 lowered to
  // 254.5. The other call shows what the solver would give without them.
  const auto clamped = legacy::solve_frame_autolevels(ostrel::testing::negative_cell_grid(), {2.0f, 254.5f, 180.0f});
  const auto unclamped = legacy::solve_frame_autolevels(ostrel::testing::negative_cell_grid(), {1.0f, 255.0f, 180.0f});
  ASSERT_TRUE(clamped.has_value()) << "the fixture grid must solve";
  ASSERT_EQ(r.roll.autolevel_solutions.count(1), 1u);
  const AutoLevelsSolution& stored = r.roll.autolevel_solutions.at(1);
  EXPECT_EQ(stored.black, clamped->black);
  EXPECT_EQ(stored.crossover, clamped->crossover);
  // If both bases gave the same black, the comparisons above would pass with or without the clamp.
  // When the unclamped base does not solve at all, the difference is plain already.
  if (unclamped) EXPECT_NE(unclamped->black, clamped->black) << "the fixture cannot tell the clamp apart";
}

TEST(FrameLevels, SolvingTwiceWithNothingChangedSolvesOnce) {
  ModelRoll r(1);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  r.roll.frame_analysis[1] = analysis_at(550);
  refresh_frame_autolevels(r.roll, 1);
  ASSERT_EQ(r.roll.autolevel_solutions.count(1), 1u);

  // Had the second call solved, the solution would be back and the roll
  // marked.
  r.roll.autolevel_solutions.erase(1);
  r.roll.levels_dirty = false;
  refresh_frame_autolevels(r.roll, 1);
  EXPECT_EQ(r.roll.autolevel_solutions.count(1), 0u);
  EXPECT_FALSE(r.roll.levels_dirty);

  // The frame moved: solved again.
  r.roll.frame_analysis[1].centre = 560;
  refresh_frame_autolevels(r.roll, 1);
  EXPECT_EQ(r.roll.autolevel_solutions.count(1), 1u);
  EXPECT_TRUE(r.roll.levels_dirty);

  // A grid too small to solve removes the old solution.
  r.roll.frame_analysis[1].grid->cells.resize(20);
  r.roll.frame_analysis[1].grid->rows = 1;
  r.roll.frame_analysis[1].grid->columns = 20;
  // The grid is not among the compared inputs. Without a new centre the refresh would return early
  // and the old solution would stay.
  r.roll.frame_analysis[1].centre = 570;
  refresh_frame_autolevels(r.roll, 1);
  EXPECT_EQ(r.roll.autolevel_solutions.count(1), 0u);
}

TEST(FrameLevels, OnceTheRollIsCalibratedEveryFrameWithASolutionFollowsIt) {
  ModelRoll r(2);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  for (uint32_t n : {1u, 2u}) {
    // The centres are 550 and 1550, one for each frame of the roll.
    r.roll.frame_analysis[n] = analysis_at(550.0f + 1000.0f * static_cast<float>(n - 1));
    refresh_frame_autolevels(r.roll, n);
  }
  // A red black of 33 marks the roll's calibration, so it can be told from levels worked out for a
  // single frame.
  legacy::FrameLevels calibration = identity_levels();
  calibration.channels[1].black = 33.0f;
  r.roll.roll_calibration = calibration;
  EXPECT_EQ(effective_frame_levels(r.roll, 1), calibration);
  // This asks for the frame's levels from its own solution while the roll's calibration is set, so
  // returning that calibration would be caught.
  const auto own = frame_own_calibration_levels(r.roll, 1);
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(*own, calibration) << "the own calibration does not consult the roll's";
  // With conversion off a frame has no calibration of its own, even though its solution is still
  // stored.
  r.roll.invert = false;
  EXPECT_FALSE(frame_own_calibration_levels(r.roll, 1).has_value());
}

TEST(FrameLevels, ACorrectionIsStoredOnlyWhenItIsNotNeutral) {
  struct Case {
    Correction correction;
    bool stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last number is the contrast, which is neutral at 1; the others are neutral at 0. NaN
  // compares unequal to everything, so a plain test for a difference from neutral would store it.
  const Case cases[] = {
      {{0, 0, 0, 0, 1.0f}, false},
      {{0, 0, 0, 0, 1.01f}, true},
      {{0, 0, 0.5f, 0, 1.0f}, true},
      {{nan, 0, 0, 0, 1.0f}, false},  // never kept: the writer could not write it back
  };
  for (const Case& c : cases) {
    ModelRoll r(1);
    // An earlier correction is put in first, so a neutral or unusable one has to remove the entry
    // and not merely skip adding it.
    r.roll.frame_corrections[1] = Correction{0.2f, 0, 0, 0, 1};
    set_frame_grade(r.roll, 1, std::nullopt, c.correction);
    EXPECT_EQ(r.roll.frame_corrections.count(1), c.stored ? 1u : 0u) << c.correction.contrast;
  }
}

TEST(FrameLevels, OwnLevelsAreTakenInTheStoredOrderAndClearedBackToAutomatic) {
  ModelRoll r(2);
  r.roll.frame_analysis[1] = analysis_at(550);
  // The selection is needed for finetune_levels below, which shows a frame's own levels when that
  // frame alone is selected.
  r.roll.selected = {1};
  std::array<LevelsSnap, 4> own{};
  // Entry 1 is red, after the master. The stored order puts white before gamma; with four
  // different numbers, a swap on the way into the frame's levels would show.
  own[1] = LevelsSnap{10.0f, 200.0f, 1.2f, 0.05f};
  set_frame_grade(r.roll, 1, own, Correction{});
  const legacy::ChannelLevels& red = r.roll.frame_levels.at(1).channels[1];
  EXPECT_EQ(red.black, 10.0f);
  EXPECT_EQ(red.white, 200.0f);
  EXPECT_EQ(red.gamma, 1.2f);
  EXPECT_EQ(red.crossover, 0.05f);
  EXPECT_EQ(r.roll.colour_edited.count(1), 1u);
  EXPECT_EQ(finetune_levels(r.roll), r.roll.frame_levels.at(1)) << "the Finetune section shows the frame's own";

  // Passing no levels takes away the mark of a hand edit and works the levels out again. They are
  // also kept in auto_levels, and that equality is how a frame that follows its automatic levels
  // looks in the tests below.
  set_frame_grade(r.roll, 1, std::nullopt, Correction{});
  EXPECT_EQ(r.roll.colour_edited.count(1), 0u);
  EXPECT_EQ(r.roll.frame_levels.at(1), effective_frame_levels(r.roll, 1));
  EXPECT_EQ(r.roll.auto_levels.at(1), r.roll.frame_levels.at(1));

  // Without an analysis the frame waits for one.
  set_frame_grade(r.roll, 2, own, Correction{});
  // The own levels set one line earlier must go even though nothing can replace them yet. The
  // frame is put in levels_pending and has no levels until an analysis arrives.
  set_frame_grade(r.roll, 2, std::nullopt, Correction{});
  EXPECT_EQ(r.roll.frame_levels.count(2), 0u);
  EXPECT_EQ(r.roll.levels_pending.count(2), 1u);
}

TEST(FrameLevels, OnlyFramesThatFollowTheirAutomaticLevelsAreRecomputed) {
  ModelRoll r(3);
  // Two different blacks, 7 and 12, tell old automatic levels from those of a profile.
  legacy::FrameLevels stale = identity_levels();
  stale.channels[0].black = 7.0f;
  legacy::FrameLevels profile = identity_levels();
  profile.channels[0].black = 12.0f;
  for (uint32_t n : {1u, 2u}) r.roll.frame_analysis[n] = analysis_at(550.0f + 1000.0f * static_cast<float>(n - 1));
  r.roll.frame_levels[1] = stale;  // automatic
  r.roll.auto_levels[1] = stale;
  r.roll.frame_levels[2] = profile;  // set by a profile
  // Frame 2 differs from its automatic levels and is marked as edited, so the recompute must leave
  // it. Frames 1 and 3 equal theirs and carry no mark.
  r.roll.auto_levels[2] = stale;
  r.roll.colour_edited.insert(2);
  r.roll.frame_levels[3] = stale;  // automatic, but no analysis yet
  r.roll.auto_levels[3] = stale;
  recompute_all_frame_levels(r.roll);
  EXPECT_EQ(r.roll.frame_levels[1], effective_frame_levels(r.roll, 1));
  EXPECT_NE(r.roll.frame_levels[1], stale);
  EXPECT_EQ(r.roll.auto_levels[1], r.roll.frame_levels[1]);
  EXPECT_EQ(r.roll.frame_levels[2], profile);
  // Frame 3 follows its automatic levels but has no analysis to compute them from, so it is left
  // waiting.
  EXPECT_EQ(r.roll.levels_pending.count(3), 1u);
}

TEST(FrameLevels, LevelsARecordGaveFollowTheRollUnlessSetByHandOrAProfilesOwn) {
  // As a scan that ended before the roll's levels were worked out for all
  // its frames left its record: every frame levelled then and written as
  // calibrated, one set by hand, one with its film's default profile's.
  ModelRoll r(0);
  legacy::FrameLevels then = identity_levels();
  then.channels[0].white = 236.0f;
  legacy::FrameLevels profile = identity_levels();
  profile.channels[0].white = 230.0f;
  legacy::FrameLevels own = identity_levels();
  own.channels[0].black = 12.0f;
  r.roll.session.colour.invert = true;
  // Frame 2 gets the levels set by hand and frame 3 the profile's; frames 1 and 4 get those of the
  // unfinished scan. The frames start at 100, 1100, 2100 and 3100, which puts their centres at
  // 550, 1550, 2550 and 3550.
  for (uint32_t n = 1; n <= 4; ++n) {
    FrameSnap f;
    f.x_start = 100 + (n - 1) * 1000;
    f.x_end = f.x_start + 900;
    f.center_x = static_cast<float>(f.x_start + 450);
    // The calibrated mark is on all four frames, so it cannot tell them apart. Just the edit mark
    // and the levels themselves can.
    f.calibrated = true;
    const std::array<LevelsSnap, 4> levels = stored_levels(n == 2 ? own : n == 3 ? profile : then);
    f.master = levels[0];
    f.r = levels[1];
    f.g = levels[2];
    f.b = levels[3];
    f.colour_edited = n == 2;
    r.roll.session.frames.push_back(f);
  }
  apply_roll_record(r.roll, ExifDefaults{});
  // The loops below use n both as the frame's number and, less one, as its index, so the count and
  // the last number must hold before going on.
  ASSERT_EQ(r.roll.frames.size(), 4u);
  ASSERT_EQ(r.roll.frames.back().number, 4u);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  for (uint32_t n = 1; n <= 4; ++n) {
    // The profile's levels are handed in because frame 3 carries no edit mark: its match with them
    // is what sets it apart from frames 1 and 4. This is settled for each frame before its
    // analysis is taken.
    follow_levels_that_came_with_it(r.roll, n, &profile);
    take_frame_analysis(r.roll, n, analysis_at(r.roll.frames[n - 1].center_x));
  }
  legacy::FrameLevels calibration = identity_levels();
  calibration.channels[0].white = 244.0f;
  calibration.channels[0].gamma = 0.75f;
  // The calibration comes after all the analyses, as at the end of a scan, so the recompute has to
  // carry it to the frames that follow the roll.
  r.roll.roll_calibration = calibration;
  recompute_all_frame_levels(r.roll);
  EXPECT_EQ(r.roll.frame_levels.at(1), calibration) << "the frame keeps levels its roll no longer has";
  EXPECT_EQ(r.roll.frame_levels.at(2).channels[0].black, 12.0f) << "the levels set by hand were lost";
  EXPECT_EQ(r.roll.frame_levels.at(3), profile) << "the profile's levels were lost";
  EXPECT_EQ(r.roll.frame_levels.at(4), calibration) << "the frame keeps levels its roll no longer has";
}

TEST(FrameLevels, AWaitingFrameGetsItsLevelsFromItsFirstAnalysis) {
  ModelRoll r(2);
  r.roll.roll_base = std::array<float, 3>{200, 150, 110};
  // Both frames wait at first. Frame 2 is taken off the list further down to stand for a frame
  // that already has levels.
  r.roll.levels_pending = {1, 2};
  // One call does the whole first step: it ends the wait, solves the frame, stores its levels and
  // their automatic copy, and marks the roll as changed.
  take_frame_analysis(r.roll, 1, analysis_at(550));
  EXPECT_EQ(r.roll.levels_pending.count(1), 0u);
  ASSERT_EQ(r.roll.frame_levels.count(1), 1u);
  EXPECT_EQ(r.roll.auto_levels.at(1), r.roll.frame_levels.at(1));
  EXPECT_EQ(r.roll.autolevel_solutions.count(1), 1u);
  EXPECT_EQ(r.roll.autolevel_inputs.at(1), (std::array<float, 4>{550, 200, 150, 110}));
  EXPECT_TRUE(r.roll.levels_dirty);

  // A frame with explicit levels keeps them when its analysis comes in.
  legacy::FrameLevels own = identity_levels();
  own.channels[0].white = 240;
  // Explicit levels mean three things together here: not waiting, an entry in frame_levels and the
  // edit mark. The analysis may be stored, but the levels must stay.
  r.roll.levels_pending.erase(2);
  r.roll.frame_levels[2] = own;
  r.roll.colour_edited.insert(2);
  take_frame_analysis(r.roll, 2, analysis_at(1550));
  EXPECT_EQ(r.roll.frame_levels.at(2), own);
}

// A solve the frame processor made beside the render stands for the solve
// here only when it was made against the roll's solver base: a solution
// marked apart from the true one shows which was kept.
TEST(FrameLevels, ASolveMadeElsewhereCountsOnlyAgainstTheSameBase) {
  const std::array<float, 3> roll_base{200, 150, 110};
  const std::optional<AutoLevelsSolution> truth =
      legacy::solve_frame_autolevels(ostrel::testing::negative_cell_grid(), solver_base(roll_base));
  ASSERT_TRUE(truth.has_value()) << "the fixture grid must solve";
  // The changed black and confidence make this a solution the solver would not give for the
  // fixture, so finding it stored proves that no new solve replaced it.
  AutoLevelsSolution marked = *truth;
  marked.black[1] += 7.0f;
  marked.confidence = 0.123f;

  // The two ways an analysis comes in: for a frame still waiting for levels, and for one that has
  // levels and an older analysis.
  enum class Path { first_levels, refresh };
  struct Case {
    const char* what;
    Path path;
    // Nothing here means no solve was made elsewhere. A value with an empty solution inside means
    // one was made and failed.
    std::optional<legacy::SolvedFrameAutoLevels> solved;
    std::optional<AutoLevelsSolution> kept;
  };
  const legacy::Triple same = solver_base(roll_base);
  // One channel differs by a single level, which must already be enough to reject the solve made
  // elsewhere.
  const legacy::Triple other{same[0], same[1] + 1.0f, same[2]};
  // A failed solve against the same base counts as an answer: no solution is stored, although
  // solving here would have found one.
  const Case cases[] = {
      {"first levels, same base", Path::first_levels, legacy::SolvedFrameAutoLevels{same, marked}, marked},
      {"first levels, another base", Path::first_levels, legacy::SolvedFrameAutoLevels{other, marked}, truth},
      {"first levels, nothing solved elsewhere", Path::first_levels, std::nullopt, truth},
      {"first levels, same base, no solution", Path::first_levels, legacy::SolvedFrameAutoLevels{same, std::nullopt},
       std::nullopt},
      {"refresh, same base", Path::refresh, legacy::SolvedFrameAutoLevels{same, marked}, marked},
      {"refresh, another base", Path::refresh, legacy::SolvedFrameAutoLevels{other, marked}, truth},
      {"refresh, same base, no solution", Path::refresh, legacy::SolvedFrameAutoLevels{same, std::nullopt},
       std::nullopt},
  };
  for (const Case& c : cases) {
    ModelRoll r(1);
    r.roll.roll_base = roll_base;
    // The pointer looks into the case's own optional, which outlives the call; null says that
    // nothing was solved elsewhere.
    const legacy::SolvedFrameAutoLevels* solved = c.solved ? &*c.solved : nullptr;
    if (c.path == Path::first_levels) {
      r.roll.levels_pending = {1};
      take_frame_analysis(r.roll, 1, analysis_at(550), solved);
      EXPECT_EQ(r.roll.levels_pending.count(1), 0u) << c.what;
    } else {
      r.roll.frame_levels[1] = identity_levels();
      // The older analysis sits at 540, so the one at 550 brings changed inputs and cannot be
      // passed over as already solved.
      r.roll.frame_analysis[1] = analysis_at(540);
      take_frame_analysis(r.roll, 1, analysis_at(550), solved);
    }
    const auto stored = r.roll.autolevel_solutions.find(1);
    // Rows that expect no solution end here, because the checks below read the stored one.
    if (!c.kept) {
      EXPECT_EQ(stored, r.roll.autolevel_solutions.end()) << c.what;
      continue;
    }
    ASSERT_NE(stored, r.roll.autolevel_solutions.end()) << c.what;
    EXPECT_EQ(stored->second.black, c.kept->black) << c.what;
    EXPECT_EQ(stored->second.confidence, c.kept->confidence) << c.what;
    // The inputs are recorded with the roll's measured base, whoever made the solve, so a later
    // refresh can tell that nothing has changed.
    EXPECT_EQ(r.roll.autolevel_inputs.at(1), (std::array<float, 4>{550, 200, 150, 110})) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::gui
