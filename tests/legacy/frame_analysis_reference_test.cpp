// The fused passes of a frame's statistics and of its cast measurement
// give, field for field, what their step-by-step references give, on
// generated frames: plain, clipped, saturated, with a cast, without a
// base, with codes spread wider than the fused passes tabulate, and very
// small ones.
#include "legacy/builtin_tables.h"
#include "legacy/frame_analysis.h"
#include "legacy/frame_analysis_phases.h"
#include "legacy/tables/loader.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

// A small fixed pseudo-random sequence, the same on every platform.
class Noise {
 public:
  // The seed is the whole starting state, so two generators built from equal seeds give equal
  // sequences as long as they are called in the same order.
  explicit Noise(uint64_t seed) : state_(seed) {}
  // A value in -amplitude..amplitude.
  int64_t operator()(int64_t amplitude) {
    // The arithmetic is unsigned and wraps modulo 2^64, which the language defines, so the
    // sequence does not depend on the compiler or platform.
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    // The shift keeps the upper 31 bits, as the low bits of such a generator repeat after short
    // periods. The remainder lies in 0..2 * amplitude and the subtraction centres it: for
    // amplitude 20 it is 0..40, giving -20..20. The amplitude must not be negative.
    return static_cast<int64_t>((state_ >> 33) % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint64_t state_;
};

using Sample = std::function<Int3(int64_t column, int64_t row, Noise&)>;

// Filled positionally, so an entry may stop after its sample function and take the defaults, but
// one that sets a later field must spell out those before it. That is why entries with their own
// base repeat the unit scale.
struct Case {
  std::string name;
  int64_t columns, rows;
  Sample sample;
  // 1024 stands for a factor of 1, so 1600 multiplies by about 1.56.
  Int3 scale = {1024, 1024, 1024};  // Q10
  Int3 base = {300, 450, 600};      // G of 0: no base
  Int3 slope = {1024, 1024, 1024};  // the grey balance given to the cast step
  Int3 offset = {0, 0, 0};
};

// A grey ramp over the base, each channel a little noisy.
Int3 ramp(int64_t column, int64_t row, Noise& noise, const Int3& base, int64_t step) {
  // The same d goes to all three channels, which keeps the ramp grey relative to the base. In a 24
  // x 16 frame with step 12 it runs from 0 to (23 * 7 + 15 * 3) * 12 = 2472. The braced list below
  // is evaluated left to right, so the three noise draws have a fixed order.
  const int64_t d = (column * 7 + row * 3) * step;
  return {base[0] + d + noise(20), base[1] + d + noise(20), base[2] + d + noise(20)};
}

std::vector<Case> cases() {
  // The lambdas that use this capture it by value, since they are called after this function has
  // returned.
  const Int3 base{300, 450, 600};
  return {
      {"plain", 24, 16, [=](int64_t c, int64_t r, Noise& x) { return ramp(c, r, x, base, 12); }},
      {"no base",
       24,
       16,
       [=](int64_t c, int64_t r, Noise& x) { return ramp(c, r, x, base, 12); },
       {1024, 1024, 1024},
       {0, 0, 0}},
      {"clipped at both ends",
       20,
       14,
       [](int64_t c, int64_t r, Noise& x) {
         // Runs from -2000 to (19 * 14 + 13) * 40 - 2000 = 9160, well past both ends of 0..4095,
         // so one frame holds codes clipped at the bottom and at the top.
         const int64_t d = (c * 14 + r) * 40 - 2000;
         return Int3{d + x(30), d + 200 + x(30), d + 400 + x(30)};
       },
       {1600, 1500, 1400}},
      {"saturated colours", 18, 18,
       [=](int64_t c, int64_t r, Noise& x) {
         // Blocks of 3 x 3 samples form diagonal bands that take turns: first channel high, first
         // channel low, then the grey ramp.
         if ((c / 3 + r / 3) % 3 == 0) return Int3{3900 + x(50), 200 + x(50), 250 + x(50)};
         if ((c / 3 + r / 3) % 3 == 1) return Int3{250 + x(50), 3800 + x(50), 3900 + x(50)};
         return ramp(c, r, x, base, 10);
       }},
      {"a blue cast",
       20,
       20,
       [](int64_t c, int64_t r, Noise& x) {
         // One noise draw is shared by the three channels, so the levels vary while the third
         // channel stays exactly 60 above the others.
         const int64_t d = 400 + c * 60 + r * 3 + x(3);
         return Int3{d, d, d + 60};
       },
       {1024, 1024, 1024},
       {300, 300, 300}},
      {"a blue cast and a soft red patch",
       30,
       20,
       [](int64_t c, int64_t r, Noise& x) {
         const int64_t d = 400 + c * 40 + r * 3 + x(3);
         // A diamond-shaped peak of 900 at (8, 8) that loses 100 per step of column or row and is
         // 0 from nine steps on. At (10, 9), three steps away, it is 600.
         const int64_t red = std::max<int64_t>(0, 900 - 100 * (std::abs(c - 8) + std::abs(r - 8)));
         return Int3{d + red, d, d + 60};
       },
       {1024, 1024, 1024},
       {300, 300, 300},
       {1100, 1024, 980},
       {-30, 0, 25}},
      {"a red gradient",
       40,
       12,
       [](int64_t c, int64_t r, Noise& x) {
         const int64_t d = 800 + r * 2 + x(2);
         // The first channel's excess grows from 0 in column 0 to 312 in column 39, so the colour
         // fades in without a sharp edge.
         return Int3{d + c * 8, d, d};
       },
       {1024, 1024, 1024},
       {300, 300, 300}},
      {"a red gradient without a base",
       40,
       12,
       [](int64_t c, int64_t r, Noise& x) {
         const int64_t d = 800 + r * 2 + x(2);
         return Int3{d, d + c * 8, d};
       },
       {1024, 1024, 1024},
       {0, 0, 0}},
      {"a warm cast through the grey balance",
       22,
       22,
       [=](int64_t c, int64_t r, Noise& x) { return ramp(c, r, x, base, 8); },
       {1024, 1024, 1024},
       base,
       {1200, 1024, 900},
       {60, 0, -40}},
      {"every hue about grey",
       27,
       27,
       [](int64_t c, int64_t r, Noise&) {
         // Small steps of each channel about a mid grey: points on every
         // side of the sector edges, and on them.
         const int64_t d = 1500;
         // Each of the nine offsets -20..20 in steps of 5 is combined once with every pair of the
         // other two channels: 9 * 9 * 9 = 27 * 27 samples. Column 13, row 20 gives offsets 0, -10
         // and 5. No noise is added, as it would push points off the edges.
         return Int3{d + (c % 9 - 4) * 5, d + (r % 9 - 4) * 5, d + (c / 9 * 3 + r / 9 - 4) * 5};
       },
       {1024, 1024, 1024},
       {0, 0, 0}},
      {"points on the sector edges",
       12,
       12,
       [](int64_t c, int64_t r, Noise&) {
         // With the built-in hue constants, (d + 31, d, d) lies on the
         // edge between sectors 1 and 2, (d + 31, d, d + 30) on that
         // between 0 and 1.
         const int64_t d = 1000 + c * 20 + r;
         // Neighbouring samples cycle through grey and the two edge colours, so each kind occurs
         // at many levels of d.
         const int64_t kind = (c + r) % 3;
         return kind == 0 ? Int3{d, d, d} : Int3{d + 31, d, kind == 1 ? d : d + 30};
       },
       {1024, 1024, 1024},
       {0, 0, 0}},
      {"every sample base-coloured", 8, 6,
       [](int64_t c, int64_t r, Noise&) {
         // The last two channels sit exactly on the default base while the first lies 1200 to 1254
         // above it.
         return Int3{1500 + c * 7 + r, 450, 600};
       }},
      {"all samples equal", 5, 7,
       [](int64_t, int64_t, Noise&) {
         return Int3{1000, 1500, 2000};
       }},
      {"codes wider than a table", 12, 10,
       [](int64_t c, int64_t r, Noise& x) {
         // Spans about -200000 to 276000. The second channel covers half that range and the third
         // runs the opposite way, so the channels differ in both width and direction.
         const int64_t d = (c * 10 + r) * 4000 - 200000 + x(1000);
         return Int3{d, d / 2, -d};
       }},
      {"one sample", 1, 1,
       [](int64_t, int64_t, Noise&) {
         return Int3{900, 1200, 1500};
       }},
      {"one column", 1, 5, [=](int64_t c, int64_t r, Noise& x) { return ramp(c, r, x, base, 60); }},
      {"one row", 5, 1, [=](int64_t c, int64_t r, Noise& x) { return ramp(c, r, x, base, 60); }},
      {"two by two", 2, 2,
       [](int64_t c, int64_t r, Noise&) {
         return c == r ? Int3{2000, 600, 600} : Int3{800, 900, 1000};
       }},
  };
}

SampleGrid grid_of(const Case& k) {
  // The seed depends only on the frame's size, so calling this twice for one case yields identical
  // codes. The tests rely on that when they build one grid for the fused pass and another for the
  // reference.
  Noise noise(0x5eed0000u + static_cast<uint64_t>(k.columns * 131 + k.rows));
  SampleGrid g{{}, k.columns, k.rows};
  // Columns form the outer loop: sample (c, r) starts at codes[3 * (c * rows + r)]. The order also
  // decides which noise values a sample receives.
  for (int64_t c = 0; c < k.columns; ++c)
    for (int64_t r = 0; r < k.rows; ++r) {
      const Int3 t = k.sample(c, r, noise);
      g.codes.insert(g.codes.end(), t.begin(), t.end());
    }
  return g;
}

template <class T>
std::vector<int64_t> plain(const T& values) {
  // Widens the elements to int64_t, so two sequences can be compared by value whatever their
  // container or integer type.
  return {values.begin(), values.end()};
}

// Uses EXPECT rather than ASSERT, so one run lists every field that differs. A field added to the
// statistics must be added here by hand to be compared.
void expect_same_statistics(const FrameAnalysis& fast, const FrameAnalysis& reference) {
  EXPECT_EQ(fast.codes, reference.codes);
  EXPECT_EQ(plain(fast.scaled), plain(reference.scaled));
  EXPECT_EQ(plain(fast.sums), plain(reference.sums));
  EXPECT_EQ(plain(fast.bins), plain(reference.bins));
  EXPECT_EQ(plain(fast.norm), plain(reference.norm));
  EXPECT_EQ(plain(fast.chroma2), plain(reference.chroma2));
  EXPECT_EQ(fast.flags, reference.flags);
  EXPECT_EQ(fast.columns, reference.columns);
  EXPECT_EQ(fast.rows, reference.rows);
  EXPECT_EQ(fast.n, reference.n);
  EXPECT_EQ(fast.slot_a, reference.slot_a);
  EXPECT_EQ(fast.slot_b, reference.slot_b);
  EXPECT_EQ(fast.slot_c, reference.slot_c);
  EXPECT_EQ(fast.slot_d, reference.slot_d);
  EXPECT_EQ(fast.mean, reference.mean);
  EXPECT_EQ(fast.base_coloured, reference.base_coloured);
  EXPECT_EQ(fast.seeds, reference.seeds);
  EXPECT_EQ(fast.coloured, reference.coloured);
}

// All comparisons are exact, with no tolerance: the fused pass must reproduce the reference's
// rounding as well as its result.
void expect_same_cast(const CastFeatures& fast, const CastFeatures& reference) {
  EXPECT_EQ(fast.sector_weight, reference.sector_weight);
  EXPECT_EQ(fast.dominant, reference.dominant);
  EXPECT_EQ(fast.total_weight, reference.total_weight);
  EXPECT_EQ(fast.hue_angle, reference.hue_angle);
  EXPECT_EQ(fast.dominant_mean, reference.dominant_mean);
  EXPECT_EQ(fast.wedge_weight, reference.wedge_weight);
  EXPECT_EQ(fast.wedge_mean, reference.wedge_mean);
  EXPECT_EQ(fast.wedge_count, reference.wedge_count);
  EXPECT_EQ(fast.wedge_share_index, reference.wedge_share_index);
  EXPECT_EQ(fast.mean_weight_index, reference.mean_weight_index);
  EXPECT_EQ(fast.neutral_index, reference.neutral_index);
  EXPECT_EQ(fast.shadow_share, reference.shadow_share);
  EXPECT_EQ(fast.spread_index, reference.spread_index);
  EXPECT_EQ(fast.cluster_index, reference.cluster_index);
  EXPECT_EQ(fast.confidence, reference.confidence);
  EXPECT_EQ(fast.spread_weight, reference.spread_weight);
  EXPECT_EQ(fast.shadow_weight, reference.shadow_weight);
  EXPECT_EQ(fast.light_weight, reference.light_weight);
  EXPECT_EQ(fast.adjacency, reference.adjacency);
  EXPECT_EQ(fast.strength, reference.strength);
  EXPECT_EQ(fast.opposite_weight, reference.opposite_weight);
  EXPECT_EQ(fast.opposite_mean, reference.opposite_mean);
  EXPECT_EQ(fast.opposite_count, reference.opposite_count);
  EXPECT_EQ(fast.opposite_spread_index, reference.opposite_spread_index);
  EXPECT_EQ(fast.opposite_spread_weight, reference.opposite_spread_weight);
  EXPECT_EQ(fast.denominator, reference.denominator);
  EXPECT_EQ(fast.net, reference.net);
  EXPECT_EQ(fast.hue_index, reference.hue_index);
  EXPECT_EQ(fast.hue_factor, reference.hue_factor);
  EXPECT_EQ(fast.own_cast, reference.own_cast);
  EXPECT_EQ(fast.pooled_cast, reference.pooled_cast);
}

TEST(FrameStatisticsReference, FusedPassesMatchTheSteps) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    const RollContext roll = roll_context(k.base, k.scale, testing::builtin_tables());
    const auto fast = frame_statistics(grid_of(k), roll);
    const auto reference = frame_statistics_reference(grid_of(k), roll);
    // Both results are checked before they are dereferenced. A failure here ends the whole test,
    // leaving the later cases unrun.
    ASSERT_TRUE(fast.ok()) << fast.error().message;
    ASSERT_TRUE(reference.ok()) << reference.error().message;
    expect_same_statistics(*fast, *reference);
  }
}

TEST(FrameCastReference, FusedPassesMatchTheSteps) {
  // One scratch for every frame, as the roll analysis reuses it, frames of
  // other sizes in turn: nothing of one frame may leak into the next.
  CastScratch scratch;
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    const RollContext roll = roll_context(k.base, k.scale, testing::builtin_tables());
    // Both cast versions start from the reference statistics, so a difference in the fused
    // statistics cannot show up as a cast failure.
    auto frame = frame_statistics_reference(grid_of(k), roll);
    ASSERT_TRUE(frame.ok()) << frame.error().message;
    // The statistics step is followed here directly by the cast step, so the grey-balance tables
    // are built from the case's own slope and offset instead of a fit over a roll.
    frame->lut = build_channel_luts(k.slope, k.offset);
    // Each version writes its features into the frame it is given, hence a separate copy for each.
    FrameAnalysis fast = *frame;
    FrameAnalysis reference = *frame;
    const auto fast_done = frame_cast(fast, roll, scratch);
    const auto reference_done = frame_cast_reference(reference, roll);
    ASSERT_TRUE(fast_done.ok()) << fast_done.error().message;
    ASSERT_TRUE(reference_done.ok()) << reference_done.error().message;
    expect_same_cast(fast.features, reference.features);
  }
}

// The cases reach what the comparison is meant to cover: frames with and
// without a cast, seeds grown into regions, and clipped codes.
TEST(FrameAnalysisReferenceCases, CoverCastsSeedsAndClipping) {
  int64_t with_cast = 0, without_cast = 0, grown = 0, clipped = 0, base_coloured = 0;
  for (const Case& k : cases()) {
    const RollContext roll = roll_context(k.base, k.scale, testing::builtin_tables());
    auto f = frame_statistics_reference(grid_of(k), roll);
    ASSERT_TRUE(f.ok()) << f.error().message;
    f->lut = build_channel_luts(k.slope, k.offset);
    ASSERT_TRUE(frame_cast_reference(*f, roll).ok());
    (f->features.own_cast == Int3{0, 0, 0} ? without_cast : with_cast) += 1;
    // More coloured samples than seeds means that growing added at least one sample.
    grown += f->coloured > f->seeds ? 1 : 0;
    base_coloured += f->base_coloured > 0 ? 1 : 0;
    // Counts a frame only if it holds both extremes. The search runs over all channels together,
    // so the 0 and the 4095 may come from different ones.
    clipped += std::count(f->scaled.begin(), f->scaled.end(), 4095) > 0 &&
                       std::count(f->scaled.begin(), f->scaled.end(), 0) > 0
                   ? 1
                   : 0;
  }
  // These are lower bounds, so cases can be added freely, while removing or softening one that
  // supplies the coverage fails here.
  EXPECT_GE(with_cast, 2);
  EXPECT_GE(without_cast, 2);
  EXPECT_GE(grown, 2);
  EXPECT_GE(clipped, 1);
  EXPECT_GE(base_coloured, 2);
}

}  // namespace
}  // namespace ostrel::legacy
