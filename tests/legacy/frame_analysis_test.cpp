// The frame analysis on small grids with the built-in tables: percentiles,
// classification, the exclusion and grey-balance fit (its five labels, and
// what it does to neutral and cast wedges), the blocked sum, the cast
// features and their pooling, slope limits and the HD table; and every
// broken table comes back as a text.
#include "legacy/frame_analysis.h"
#include "legacy/builtin_tables.h"
#include "legacy/frame_analysis_phases.h"
#include "legacy/tables/loader.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

namespace ostrel::legacy {
namespace {

constexpr Int3 unit_gains{1024, 1024, 1024};

// A grid of columns × rows samples, each from fn(column, row).
SampleGrid grid_of(int64_t columns, int64_t rows, const std::function<Int3(int64_t, int64_t)>& fn) {
  SampleGrid g{{}, columns, rows};
  for (int64_t c = 0; c < columns; ++c)
    for (int64_t r = 0; r < rows; ++r) {
      const Int3 t = fn(c, r);
      g.codes.insert(g.codes.end(), t.begin(), t.end());
    }
  return g;
}

// A neutral scene: every channel the same density over its base, 0..range.
SampleGrid grey_scene(const Int3& base, int64_t range, int64_t columns = 20, int64_t rows = 20) {
  return grid_of(columns, rows, [=](int64_t c, int64_t r) {
    const int64_t d = (c * rows + r) * range / (columns * rows);
    return Int3{base[0] + d, base[1] + d, base[2] + d};
  });
}

TEST(ChannelPercentiles, Cases) {
  struct Case {
    const char* name;
    std::vector<int64_t> codes;  // one channel's values; the others copy it
    int64_t pct_lo, pct_hi;
    int64_t lo, hi;
  };
  std::vector<int64_t> ramp(100);
  for (int64_t i = 0; i < 100; ++i) ramp[static_cast<size_t>(i)] = i;
  const Case cases[] = {
      {"all equal", std::vector<int64_t>(50, 700), 1, 99, 700, 701},
      {"all at the top", std::vector<int64_t>(50, 4095), 1, 99, 4094, 4095},
      {"ramp, pct_lo 0 reads the smallest", ramp, 0, 99, 0, 99},
      {"ramp, 10 and 90", ramp, 10, 90, 9, 90},
      {"two values", {300, 300, 300, 900}, 1, 99, 300, 900},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> codes;
    for (const int64_t v : c.codes) codes.insert(codes.end(), {v, v, v});
    const auto set = channel_percentiles(codes, std::nullopt, c.pct_lo, c.pct_hi);
    ASSERT_TRUE(set) << c.name;
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(set->lo[ch], c.lo) << c.name;
      EXPECT_EQ(set->hi[ch], c.hi) << c.name;
      EXPECT_EQ(set->range[ch], c.hi - c.lo) << c.name;
    }
  }
  // A mask leaves out the samples whose byte is not 0; nothing counted, nothing returned.
  const std::vector<int64_t> codes{100, 100, 100, 200, 200, 200, 300, 300, 300};
  const std::vector<uint8_t> mask{20, 0, 0};
  EXPECT_EQ(channel_percentiles(codes, std::span<const uint8_t>(mask), 1, 99)->lo[0], 200);
  const std::vector<uint8_t> all{10, 20, 30};
  EXPECT_FALSE(channel_percentiles(codes, std::span<const uint8_t>(all), 1, 99));
  EXPECT_FALSE(channel_percentiles({}, std::nullopt, 1, 99));
}

TEST(FrameStatistics, AllSamplesEqual) {
  std::vector<SampleGrid> frames{grid_of(4, 6, [](int64_t, int64_t) { return Int3{1000, 1500, 2000}; })};
  const auto a = analyse_roll_frames(std::move(frames), {130, 350, 423}, unit_gains, testing::builtin_tables());
  ASSERT_TRUE(a.ok()) << a.error().message;
  const FrameAnalysis& f = a->frames[0];
  EXPECT_EQ(f.slot_a.lo, (Int3{1000, 1500, 2000}));
  EXPECT_EQ(f.slot_a.hi, (Int3{1001, 1501, 2001}));
  EXPECT_EQ(f.slot_a.range, (Int3{1, 1, 1}));
  EXPECT_EQ(f.mean, (Int3{1000, 1500, 2000}));
  EXPECT_EQ(f.n, 24);
  // Flat, far above the base: excluded and given the roll's average cast.
  EXPECT_EQ(f.exclusion, exclusion_roll_cast);
  for (const PairFit& p : f.grey_fit.pairs) EXPECT_EQ(p.label, fit_label_excluded);
  EXPECT_FALSE(f.grey_fit.trust);
}

TEST(FrameStatistics, AllBaseColoured) {
  // Every sample far from the base's colour: d = (1000 ± a little, 0, 0).
  const Int3 base{500, 500, 500};
  std::vector<SampleGrid> frames{grid_of(6, 6, [](int64_t c, int64_t r) { return Int3{1500 + c * 7 + r, 500, 500}; })};
  const auto a = analyse_roll_frames(std::move(frames), base, unit_gains, testing::builtin_tables());
  ASSERT_TRUE(a.ok()) << a.error().message;
  const FrameAnalysis& f = a->frames[0];
  EXPECT_EQ(f.base_coloured, 36);
  EXPECT_EQ(f.seeds, 36);
  EXPECT_EQ(f.coloured, 36);
  EXPECT_EQ(f.slot_b, f.slot_a);
  EXPECT_TRUE(std::all_of(f.flags.begin(), f.flags.end(), [](uint8_t b) { return b == flag_base_coloured; }));
}

TEST(FrameStatistics, WithoutABaseSeedsAreStillFound) {
  // A grey ramp with a strongly red block in one corner.
  std::vector<SampleGrid> frames{grid_of(20, 20, [](int64_t c, int64_t r) {
    const int64_t d = 600 + (c * 20 + r) * 2;
    return c < 4 && r < 4 ? Int3{d + 600, d, d} : Int3{d, d, d};
  })};
  const auto a = analyse_roll_frames(std::move(frames), {0, 0, 0}, unit_gains, testing::builtin_tables());
  ASSERT_TRUE(a.ok()) << a.error().message;
  const FrameAnalysis& f = a->frames[0];
  EXPECT_EQ(a->base_used, (Int3{130, 350, 423}));  // the tables' default base
  EXPECT_EQ(f.base_coloured, 0);
  EXPECT_GT(f.seeds, 0);
  EXPECT_LT(f.seeds, 100);
  EXPECT_GE(f.coloured, f.seeds);
  // The red block is coloured, the grey sample far from it is not.
  EXPECT_NE(f.flags[0], flag_neutral);
  EXPECT_EQ(f.flags[static_cast<size_t>(15 * 20 + 15)], flag_neutral);
  // No base: no HD table.
  EXPECT_FALSE(a->hd_enabled);
  EXPECT_FALSE(a->hd_table);
  EXPECT_EQ(a->hd_shift, 4095);
}

TEST(FrameStatistics, AScaleOfZeroZeroesItsChannel) {
  std::vector<SampleGrid> frames{grey_scene({300, 500, 700}, 800)};
  const auto a = analyse_roll_frames(std::move(frames), {300, 500, 700}, {1024, 0, 1024}, testing::builtin_tables());
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->caller_base[1], 0);
  for (size_t p = 0; p < 400; ++p) ASSERT_EQ(a->frames[0].scaled[p * 3 + 1], 0);
}

TEST(RollHdTable, ShiftedHdCurveWithABase) {
  std::vector<SampleGrid> frames{grey_scene({300, 450, 600}, 900)};
  const auto a = analyse_roll_frames(std::move(frames), {300, 450, 600}, unit_gains, testing::builtin_tables());
  ASSERT_TRUE(a.ok()) << a.error().message;
  ASSERT_TRUE(a->hd_enabled);
  ASSERT_TRUE(a->hd_table);
  // shift = hd_offset − base G = 128 − 450; with factor 1 and round −0.5
  // the table is hd_curve moved up by 322 codes.
  EXPECT_EQ(a->hd_shift, -322);
  const auto& hd = *a->hd_table;
  ASSERT_EQ(hd.size(), 4096u);
  EXPECT_EQ(hd[0], 0);
  EXPECT_EQ(hd[322], 0);
  EXPECT_EQ(hd[322 + 5], 13);    // the knot (5, 13)
  EXPECT_EQ(hd[322 + 256], 508);  // the knot (256, 508)
  EXPECT_EQ(hd[4095], 4095);
}

TEST(ToneLimits, SlopeLimitsByFrameCount) {
  struct Case {
    size_t frames;
    int64_t factor, floor, ceiling;
  };
  // frame_count_factor begins 0, 0, 0, 0, 4, 9, 14 and is 100 from 24 on;
  // limits = ((slope_max or slope_min − 1024) × factor + 102400) / 100.
  for (const Case& c : {Case{1, 0, 1024, 1024}, Case{6, 14, 1009, 1038}, Case{36, 100, 922, 1126}}) {
    std::vector<SampleGrid> frames;
    for (size_t k = 0; k < c.frames; ++k) frames.push_back(grey_scene({300, 450, 600}, 900, 6, 6));
    const auto a = analyse_roll_frames(std::move(frames), {300, 450, 600}, unit_gains, testing::builtin_tables());
    ASSERT_TRUE(a.ok()) << a.error().message;
    EXPECT_EQ(a->count_factor, c.factor) << c.frames;
    EXPECT_EQ(a->slope_floor, c.floor) << c.frames;
    EXPECT_EQ(a->slope_ceiling, c.ceiling) << c.frames;
    for (const FrameAnalysis& f : a->frames)
      for (size_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(f.bounded_slope[ch], std::min(std::max(f.sl[ch], c.floor), c.ceiling));
        // The bounded line keeps the grey-balance table's value at the mean, on the pedestal.
        EXPECT_EQ(f.tone_lut[ch][static_cast<size_t>(f.mean[ch])],
                  std::clamp<int64_t>(f.lut[ch][static_cast<size_t>(f.mean[ch])] + 512, 0, 4095));
      }
  }
}

TEST(ToneLimits, CrossedLimitsGiveTheCeiling) {
  LegacyTables tables = testing::builtin_tables();
  std::swap(tables.params.slope_min, tables.params.slope_max);
  std::vector<SampleGrid> frames;
  for (int k = 0; k < 6; ++k) frames.push_back(grey_scene({300, 450, 600}, 900, 6, 6));
  const auto a = analyse_roll_frames(std::move(frames), {300, 450, 600}, unit_gains, tables);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->slope_floor, 1038);
  EXPECT_EQ(a->slope_ceiling, 1009);
  for (const FrameAnalysis& f : a->frames) EXPECT_EQ(f.bounded_slope, (Int3{1009, 1009, 1009}));
}

TEST(PairwiseSum, BlockRule) {
  // Below 8 values: left to right, so the 1 is lost beside 1e16.
  EXPECT_EQ(pairwise_sum(std::vector<double>{1e16, 1, -1e16}), 0.0);
  // 16 values: lanes 0 and 1 hold 1e16 − 1e16 and 1.
  std::vector<double> sixteen(16, 0.0);
  sixteen[0] = 1e16;
  sixteen[8] = -1e16;
  sixteen[1] = 1;
  EXPECT_EQ(pairwise_sum(sixteen), 1.0);
  // 9 values: the ninth is added after the lanes.
  std::vector<double> nine(9, 0.0);
  nine[0] = 1e16;
  nine[1] = 1;
  nine[8] = -1e16;
  EXPECT_EQ(pairwise_sum(nine), 0.0);
  // 200 values split at 96: the halves are summed apart.
  std::vector<double> many(200, 0.0);
  many[0] = 1;
  many[96] = 1e16;
  many[104] = -1e16;
  EXPECT_EQ(pairwise_sum(many), 1.0);
  EXPECT_EQ(pairwise_sum({}), 0.0);
}

// One usable frame of 100 samples whose R, G and B range covers codes
// 1000..1100, with the pair histograms given.
struct FitCase {
  FrameAnalysis frame;
  PairHistograms pairs;
  FitCase() {
    frame.n = 100;
    frame.slot_a = {{1000, 1000, 1000}, {1100, 1100, 1100}, {100, 100, 100}};
    frame.mean = {1050, 1050, 1050};
  }
  void bin(size_t pair, int64_t b, double y) {
    pairs.partner_sum[pair][static_cast<size_t>(b)] = y;
    pairs.weight[pair][static_cast<size_t>(b)] = 1;
    pairs.count[pair][static_cast<size_t>(b)] = 1;
  }
  Result<void> fit(bool have_base = false) {
    RollContext roll{testing::builtin_tables()};
    roll.have_base = have_base;
    std::vector<FrameAnalysis> frames{frame};
    OSTREL_TRY(fit_grey_balance(frames, roll, pairs));
    frame = frames[0];
    return {};
  }
};

TEST(GreyBalance, TheFiveLabels) {
  FitCase c;
  // R to G: three bins on y = 2x + 5; G to B: one bin; B to R: none.
  for (int64_t b : {1010, 1050, 1090}) c.bin(0, b, 2.0 * b + 5);
  c.bin(1, 1050, 1040);
  ASSERT_TRUE(c.fit().ok());
  const auto& pairs = c.frame.grey_fit.pairs;
  EXPECT_EQ(pairs[0].label, fit_label);
  EXPECT_NEAR(pairs[0].slope, 2.0, 1e-9);
  EXPECT_NEAR(pairs[0].offset, 5.0, 1e-6);
  EXPECT_EQ(pairs[0].bins_used, 3);
  EXPECT_EQ(pairs[0].weight, 30.0);  // occ[1 × 10000 / 100] = 10 each
  EXPECT_EQ(pairs[1].label, fit_label_single_bin);
  EXPECT_EQ(pairs[1].slope, 1.0);
  EXPECT_EQ(pairs[2].label, fit_label_light);
  EXPECT_EQ(pairs[2].bins_used, 0);
  // The weight is far below what the trust table asks: no trust, unit trusted slopes.
  EXPECT_EQ(c.frame.grey_fit.trust, 0);
  for (const PairFit& p : pairs) EXPECT_EQ(p.trusted_slope, 1.0);
  EXPECT_EQ(c.frame.sl, (Int3{1024, 1024, 1024}));

  FitCase negative;
  for (int64_t b : {1010, 1050, 1090}) negative.bin(0, b, 3000.0 - b);
  ASSERT_TRUE(negative.fit().ok());
  for (const PairFit& p : negative.frame.grey_fit.pairs) {
    EXPECT_EQ(p.label, fit_label_negative);
    EXPECT_EQ(p.slope, 1.0);
  }
  EXPECT_EQ(negative.frame.grey_fit.pairs[0].bins_used, 3);  // bins and weights stay

  FitCase excluded;
  excluded.frame.excluded = true;
  excluded.frame.exclusion = exclusion_flat_base;
  for (int64_t b : {1010, 1050, 1090}) excluded.bin(0, b, 2.0 * b + 5);
  ASSERT_TRUE(excluded.fit().ok());
  for (const PairFit& p : excluded.frame.grey_fit.pairs) {
    EXPECT_EQ(p.label, fit_label_excluded);
    EXPECT_EQ(p.bins_used, 0);
  }
  EXPECT_FALSE(excluded.frame.grey_fit.trust_index);
  EXPECT_FALSE(excluded.frame.grey_fit.mean_weight);
  EXPECT_FALSE(excluded.frame.grey_fit.cast);  // reason 2 takes no roll-average cast
}

TEST(GreyBalance, ExclusionReasons) {
  // One flat frame near the base (reason 2 with a base, 1 without), a
  // flat one far above it (1), and a frame with range (0) between them.
  auto run = [](const Int3& base) {
    std::vector<SampleGrid> frames;
    frames.push_back(grey_scene({300, 450, 600}, 900));
    frames.push_back(grid_of(10, 10, [](int64_t c, int64_t) { return Int3{320 + c, 470 + c, 620 + c}; }));
    frames.push_back(grid_of(10, 10, [](int64_t c, int64_t) { return Int3{1500 + c, 1650 + c, 1800 + c}; }));
    frames.push_back(grey_scene({300, 450, 600}, 900));
    return analyse_roll_frames(std::move(frames), base, unit_gains, testing::builtin_tables());
  };
  const auto with_base = run({300, 450, 600});
  ASSERT_TRUE(with_base.ok()) << with_base.error().message;
  EXPECT_EQ(with_base->frames[0].exclusion, exclusion_none);
  EXPECT_EQ(with_base->frames[1].exclusion, exclusion_flat_base);
  EXPECT_EQ(with_base->frames[2].exclusion, exclusion_roll_cast);
  EXPECT_TRUE(with_base->frames[2].grey_fit.cast);
  EXPECT_EQ(with_base->frames[2].sl, (Int3{1024, 1024, 1024}));
  const auto without = run({0, 0, 0});
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(without->frames[1].exclusion, exclusion_roll_cast);
}

// What the grey balance must do: a neutral wedge stays neutral, and a
// colour cast is corrected towards green, the channel held fixed: red above
// green is lowered, blue below it raised, and a channel whose density runs
// steeper than green's is flattened onto it.

using Gains = std::array<double, 3>;

// A wedge of 24 × 24 samples: density d rises from 0 to `range` over the
// frame, and channel c reads base_c + gain_c × d.
SampleGrid wedge(const Int3& base, const Gains& gain, int64_t range) {
  constexpr int64_t side = 24;
  return grid_of(side, side, [&](int64_t c, int64_t r) {
    const int64_t d = (c * side + r) * range / (side * side);
    Int3 t;
    for (size_t k = 0; k < 3; ++k) t[k] = base[k] + static_cast<int64_t>(gain[k] * static_cast<double>(d));
    return t;
  });
}

// Five frames of such wedges, each a little denser than the one before,
// over the film base `base` (or a roll without a base when `with_base` is
// off).
RollAnalysis analyse_wedges(const Int3& base, const Gains& gain, bool with_base) {
  std::vector<SampleGrid> frames;
  for (int64_t i = 0; i < 5; ++i)
    frames.push_back(wedge({base[0] + 30 * i, base[1] + 30 * i, base[2] + 30 * i}, gain, 1500 + 100 * i));
  auto analysis =
      analyse_roll_frames(std::move(frames), with_base ? base : Int3{0, 0, 0}, unit_gains, testing::builtin_tables());
  EXPECT_TRUE(analysis.ok()) << analysis.error().message;
  return analysis.ok() ? std::move(analysis).value() : RollAnalysis{};
}

// Channel c of sample p after the frame's grey-balance table, less green's.
int64_t off_green(const FrameAnalysis& f, size_t p, size_t c) {
  const auto code = [&](size_t k) { return f.lut[k][static_cast<size_t>(f.codes[3 * p + k])]; };
  return code(c) - code(1);
}

TEST(GreyBalance, ANeutralWedgeStaysNeutral) {
  for (const bool with_base : {true, false}) {
    SCOPED_TRACE(with_base ? "with a base" : "without a base");
    const RollAnalysis roll = analyse_wedges({400, 400, 400}, {1, 1, 1}, with_base);
    ASSERT_EQ(roll.frames.size(), 5u);
    for (size_t i = 0; i < roll.frames.size(); ++i) {
      const FrameAnalysis& f = roll.frames[i];
      for (size_t p = 0; p < f.codes.size() / 3; ++p)
        for (const size_t c : {size_t{0}, size_t{2}})
          ASSERT_EQ(off_green(f, p, c), 0) << "frame " << i << " sample " << p;
    }
  }
}

TEST(GreyBalance, ACastIsCorrectedTowardsGreen) {
  struct Case {
    std::string what;
    Int3 base;
    Gains gain;
    bool with_base;
    int64_t spread;  // how far apart a frame's corrected red (and blue) may lie from green
  };
  const Case cases[] = {
      // Red 150 codes above green, blue 100 below, all through the roll.
      {"even cast", {550, 400, 300}, {1, 1, 1}, false, 2},
      {"even cast with a base", {550, 400, 300}, {1, 1, 1}, true, 2},
      // Red densities 1.3 times green's, blue 0.8 times.
      {"steeper red, flatter blue", {400, 400, 400}, {1.3, 1, 0.8}, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RollAnalysis roll = analyse_wedges(c.base, c.gain, c.with_base);
    ASSERT_EQ(roll.frames.size(), 5u);
    for (size_t i = 0; i < roll.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const FrameAnalysis& f = roll.frames[i];
      for (const size_t ch : {size_t{0}, size_t{2}}) {
        // At the frame's means the table moves the channel onto green from
        // the side it lay on.
        const int64_t cast = f.mean[ch] - f.mean[1];
        const int64_t moved = f.lut[ch][static_cast<size_t>(f.mean[ch])] - f.mean[ch];
        EXPECT_EQ(moved > 0, cast < 0) << "channel " << ch << ": cast " << cast << ", moved " << moved;
        EXPECT_LE(std::abs(cast + moved), std::abs(cast) / 10)
            << "channel " << ch << ": cast " << cast << ", moved " << moved;
        // Frames that count follow green along the whole wedge.
        if (f.excluded) continue;
        int64_t lo = off_green(f, 0, ch), hi = lo;
        for (size_t p = 0; p < f.codes.size() / 3; ++p) {
          lo = std::min(lo, off_green(f, p, ch));
          hi = std::max(hi, off_green(f, p, ch));
        }
        EXPECT_LE(hi - lo, c.spread) << "channel " << ch;
      }
    }
  }
}

// One usable frame with nothing in the pair histograms: its tables take the
// blended means onto green. The means are mixed with the roll's base (0.3
// base and 0.7 frame) and then with the frame's grey world by its weight
// (the share of a tenth of the samples that are grey).
TEST(GreyBalance, TheMeansMixedWithTheBaseAndTheGreyWorldGoOntoGreen) {
  struct Case {
    const char* what;
    int64_t grey_count;
    double grey_weight;
  };
  const Case cases[] = {{"no grey world", 0, 0.0}, {"a grey world of 3 in 100 samples", 3, 0.3}};
  const Int3 base{1100, 1000, 900};
  const Int3 mean{1200, 1050, 950};
  const Int3 grey{980, 1000, 1040};  // the grey world's mean
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameAnalysis f;
    f.n = 100;
    f.slot_a = {{1000, 1000, 1000}, {1300, 1300, 1300}, {300, 300, 300}};
    f.mean = mean;
    f.grey_count = c.grey_count;
    for (size_t k = 0; k < 3; ++k) f.grey_sum[k] = grey[k] * c.grey_count;
    RollContext roll{testing::builtin_tables()};
    roll.have_base = true;
    roll.base_used = base;
    std::vector<FrameAnalysis> frames{f};
    ASSERT_TRUE(fit_grey_balance(frames, roll, PairHistograms{}).ok());
    const FrameAnalysis& fitted = frames[0];
    Int3 blended;
    for (size_t k = 0; k < 3; ++k) {
      const double mixed = std::trunc(0.3 * static_cast<double>(base[k]) + 0.7 * static_cast<double>(mean[k]));
      blended[k] =
          static_cast<int64_t>(std::trunc(mixed * (1 - c.grey_weight) + static_cast<double>(grey[k]) * c.grey_weight));
    }
    EXPECT_EQ(fitted.grey_fit.blended, blended);
    for (const size_t ch : {size_t{0}, size_t{2}})
      EXPECT_NEAR(fitted.lut[ch][static_cast<size_t>(blended[ch])], blended[1], 1) << "channel " << ch;
    EXPECT_EQ(fitted.lut[1][static_cast<size_t>(blended[1])], blended[1]);
  }
}

// A frame for the cast step: an identity grey balance and the samples given.
FrameAnalysis cast_frame(int64_t columns, int64_t rows, const std::function<Int3(int64_t, int64_t)>& fn) {
  FrameAnalysis f;
  f.columns = columns;
  f.rows = rows;
  f.n = columns * rows;
  const std::vector<int64_t> codes = grid_of(columns, rows, fn).codes;
  f.scaled.assign(codes.begin(), codes.end());
  f.lut = build_channel_luts({1024, 1024, 1024}, {0, 0, 0});
  for (size_t c = 0; c < 3; ++c) {
    int64_t sum = 0;
    for (size_t p = 0; p < static_cast<size_t>(f.n); ++p) sum += f.scaled[p * 3 + c];
    f.mean[c] = sum / f.n;
  }
  return f;
}

Result<std::vector<FrameAnalysis>> cast_of(std::vector<FrameAnalysis> frames, const Int3& base) {
  RollContext roll{testing::builtin_tables()};
  roll.have_base = true;
  roll.base_used = base;
  OSTREL_TRY(measure_cast_features(frames, roll));
  return frames;
}

TEST(CastFeatures, AnAchromaticFrameHasNoCast) {
  auto grey = cast_of({cast_frame(20, 20, [](int64_t c, int64_t r) {
                        const int64_t d = 400 + c * 60 + r * 3;
                        return Int3{d, d, d};
                      })},
                      {300, 300, 300});
  ASSERT_TRUE(grey.ok()) << grey.error().message;
  const CastFeatures& ft = (*grey)[0].features;
  EXPECT_EQ(ft.own_cast, (Int3{0, 0, 0}));
  EXPECT_EQ(ft.pooled_cast, (Int3{0, 0, 0}));
  EXPECT_EQ(ft.net[0], ft.net[1]);
  EXPECT_EQ(ft.net[1], ft.net[2]);

  // The same scene pushed towards blue over a wide range of levels has one.
  auto blue = cast_of({cast_frame(20, 20, [](int64_t c, int64_t r) {
                        const int64_t d = 400 + c * 60 + r * 3;
                        return Int3{d, d, d + 60};
                      })},
                      {300, 300, 300});
  ASSERT_TRUE(blue.ok()) << blue.error().message;
  EXPECT_NE((*blue)[0].features.own_cast, (Int3{0, 0, 0}));
  EXPECT_EQ((*blue)[0].features.own_cast[1], 0);
}

TEST(CastFeatures, AnAllDarkWedgeStaysInsideTheTables) {
  // Every sample in the shadows (levels below 155 over the base): the
  // shadow share would be 100, one past the end of thin_q.
  auto dark = cast_of({cast_frame(20, 20, [](int64_t c, int64_t r) {
                        const int64_t d = 310 + (c * 20 + r) % 100;
                        return Int3{d, d, d + 60};
                      })},
                      {300, 300, 300});
  ASSERT_TRUE(dark.ok()) << dark.error().message;
  const CastFeatures& ft = (*dark)[0].features;
  EXPECT_GT(ft.wedge_count, 0);
  EXPECT_EQ(ft.light_weight, 0);
  EXPECT_EQ(ft.shadow_share, 99);
}

TEST(CastFeatures, AnExcludedFrameEndsThePoolWalk) {
  auto frames_with = [](bool middle_excluded) {
    std::vector<FrameAnalysis> frames(3);
    for (size_t k = 0; k < 3; ++k) {
      frames[k].mean = {1000, 1000, 1000};
      frames[k].features.own_cast = frames[k].features.pooled_cast = {static_cast<int64_t>(k) * 10, 0, 30};
    }
    frames[1].excluded = middle_excluded;
    RollContext roll{testing::builtin_tables()};
    EXPECT_TRUE(pool_similar_casts(frames, roll).ok());
    return frames;
  };
  const auto open = frames_with(false);
  EXPECT_EQ(open[0].pool.size(), 3u);
  EXPECT_EQ(open[0].features.pooled_cast, (Int3{10, 0, 30}));  // (0 + 10 + 20) / 3
  // Earlier frames bring their pooled casts: frame 1 gets (10 + 10 + 20) / 3
  // = 13, frame 2 then (13 + 10 + 20) / 3 = 14.
  EXPECT_EQ(open[1].features.pooled_cast, (Int3{13, 0, 30}));
  EXPECT_EQ(open[2].features.pooled_cast, (Int3{14, 0, 30}));

  const auto closed = frames_with(true);
  EXPECT_EQ(closed[0].pool, (std::vector<std::pair<int64_t, double>>{{0, 1.0}}));
  EXPECT_EQ(closed[0].features.pooled_cast, (Int3{0, 0, 30}));
  EXPECT_TRUE(closed[1].pool.empty());
  EXPECT_EQ(closed[2].pool, (std::vector<std::pair<int64_t, double>>{{2, 1.0}}));
  EXPECT_EQ(closed[2].features.pooled_cast, (Int3{20, 0, 30}));
}

TEST(CastFeatures, WeightedTripleMeanChecksItsIndices) {
  const std::vector<int64_t> triples{10, 20, 30, 40, 50, 60};
  const std::vector<int64_t> weights{1, 3};
  const std::vector<int64_t> both{0, 1};
  const auto m = weighted_triple_mean(both, triples, weights);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->weight_sum, 4);
  EXPECT_EQ(m->mean, (Int3{32, 42, 52}));  // (10 + 120) / 4, ...
  EXPECT_EQ(m->count, 2);
  const std::vector<int64_t> past{2};
  EXPECT_EQ(weighted_triple_mean(past, triples, weights).error().message, "index 2 is outside a table of 2 entries");
}

TEST(FrameAnalysis, BrokenTablesComeBackAsText) {
  struct Case {
    const char* message;
    std::function<void(LegacyTables&)> breaks;
  };
  const Case cases[] = {
      {"cdiv: zero divisor", [](LegacyTables& t) { t.constants.key_level.div = 0; }},
      {"cdiv: zero divisor", [](LegacyTables& t) { t.params.one_d = 0; }},
      {"min > max. min = 0, max = -1", [](LegacyTables& t) { t.params.grow_t3.clear(); }},
      {"min > max. min = 0, max = -1", [](LegacyTables& t) { t.params.chroma_w.clear(); }},
      {"cdiv: zero divisor", [](LegacyTables& t) { t.constants.final_lut.pct = 0; }},
      {"index 31 is outside a table of 5 entries", [](LegacyTables& t) { t.params.frame_count_factor.resize(5); }},
  };
  for (const Case& c : cases) {
    LegacyTables tables = testing::builtin_tables();
    c.breaks(tables);
    std::vector<SampleGrid> frames;
    for (int k = 0; k < 36; ++k) frames.push_back(grey_scene({300, 450, 600}, 900, 8, 8));
    // A frame with a few red seeds to grow from.
    frames[3] = grid_of(8, 8, [](int64_t c, int64_t r) {
      const int64_t d = 600 + (c * 8 + r) * 12;
      return c < 2 && r < 2 ? Int3{d + 600, d, d} : Int3{d, d, d};
    });
    const auto a = analyse_roll_frames(std::move(frames), {0, 0, 0}, unit_gains, tables);
    ASSERT_FALSE(a.ok()) << c.message;
    EXPECT_EQ(a.error().message, c.message);
  }
  EXPECT_EQ(analyse_roll_frames({SampleGrid{}}, {0, 0, 0}, unit_gains, testing::builtin_tables()).error().message,
            "a frame has pixels");
  EXPECT_EQ(analyse_roll_frames({SampleGrid{{1, 2, 3}, 2, 2}}, {0, 0, 0}, unit_gains, testing::builtin_tables())
                .error()
                .message,
            "a frame's sample grid holds 3 codes for 2 x 2 samples");
}

// Frames are analysed side by side, yet of several broken frames the one
// a run in roll order meets first is the one reported.
TEST(FrameAnalysis, TheFirstBrokenFrameInRollOrderIsReported) {
  std::vector<SampleGrid> frames;
  for (int64_t k = 0; k < 64; ++k) frames.push_back(SampleGrid{std::vector<int64_t>(4 + k, 500), 1, 1});
  frames.insert(frames.begin(), grey_scene({300, 450, 600}, 900, 8, 8));  // a sound first frame
  const auto a = analyse_roll_frames(std::move(frames), {0, 0, 0}, unit_gains, testing::builtin_tables());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "a frame's sample grid holds 4 codes for 1 x 1 samples");
}

}  // namespace
}  // namespace ostrel::legacy
