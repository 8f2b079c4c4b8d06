// The roll analysis on small synthetic prescans: the reference, the base in
// the gaps, the frame grids and their errors, and the decisions' shape.
#include "legacy/roll_analysis.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::legacy {
namespace {

const Int3 gains{738, 1024, 717};
constexpr std::array<double, 3> film_base{57568, 55512, 53456};  // 224, 216, 208 on the 8-bit scale
constexpr std::array<double, 3> dense{1.10, 1.25, 1.40};

// A roll on the prescan scale: a leader, frames of `width` columns and
// gaps of `gap` columns of bare film base, 146 rows. Each frame holds a
// smooth neutral scene (densities over the base proportional to `dense`).
struct Roll {
  uint64_t leader = 8, width = 60, gap = 6, frames = 3, height = 146;
  LegacyPrescan make() const {
    LegacyPrescan p;
    p.height = height;
    p.width = 2 * leader + frames * width + (frames - 1) * gap;
    p.samples.assign(p.width * p.height * 3, 0);
    for (uint64_t k = 0; k < frames; ++k) {
      const uint64_t x0 = leader + k * (width + gap);
      p.frames.push_back({x0, x0 + width, static_cast<uint32_t>(k + 1)});
      if (k > 0) p.gaps.push_back({x0 - gap, x0});
    }
    for (uint64_t y = 0; y < p.height; ++y)
      for (uint64_t x = 0; x < p.width; ++x) {
        double f = 0;
        for (const PrescanFrame& fr : p.frames)
          if (x >= fr.x0 && x < fr.x1) {
            const double u = static_cast<double>(x - fr.x0) / static_cast<double>(width);
            const double w = static_cast<double>(y) / static_cast<double>(height);
            f = 0.1 + 0.6 * (0.5 * u + 0.3 * w + 0.2 * (0.5 + 0.5 * std::sin(6.0 * u + 4.0 * w + fr.number)));
          }
        for (size_t c = 0; c < 3; ++c)
          p.samples[(y * p.width + x) * 3 + c] = std::round(film_base[c] * std::pow(10.0, -dense[c] * f));
      }
    return p;
  }
};

std::string error_of(const Result<RollDecisions>& r) { return r.ok() ? "ok" : r.error().message; }

TEST(RollAnalysis, DecisionsOfAWholeRoll) {
  const LegacyPrescan p = Roll{}.make();
  const auto d = analyse_legacy_roll(p, film_base, 50000.0, gains, testing::builtin_tables());
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->schema, "ostrel-legacy/2");
  EXPECT_EQ(d->reference, film_base);  // the roll base wins over the anchor
  EXPECT_EQ(d->mapping_offset, (ChannelInts{130, 350, 423}));
  // The gaps are bare base, equal to the reference: the base codes are the
  // mapping offsets, found in 2 gaps of 6 columns.
  EXPECT_EQ(d->base, d->mapping_offset);
  EXPECT_EQ(d->base_conditioned, d->base);
  EXPECT_EQ(d->base_path, "gaps (FilmAnl 1 % point, middle half, no window; 12 columns)");
  EXPECT_EQ(d->gains, (ChannelInts{738, 1024, 717}));
  ASSERT_EQ(d->frames.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const FrameDecisions& f = d->frames[k];
    EXPECT_EQ(f.index, k + 1);
    EXPECT_EQ(f.x0, p.frames[k].x0);
    EXPECT_EQ(f.x1, p.frames[k].x1);
    EXPECT_EQ(f.v[1], 0);
    EXPECT_EQ(f.aim, 450);
    // 5 % margins: 7 rows off 146 leaves 132, step 2, 66 grid rows; 3 of
    // 60 columns off each side leaves 54, step 1.
    EXPECT_EQ(f.diag.w, 66u);
    EXPECT_EQ(f.diag.h, 54u);
    EXPECT_EQ(f.diag.n, 66u * 54u);
    EXPECT_EQ(f.diag.al[1], 0);
    EXPECT_EQ(f.diag.corr_raw, f.corr);
    EXPECT_EQ(f.diag.subject.print_w, 146);
    EXPECT_EQ(f.diag.subject.print_h, 60);
  }
}

// A prescan handed over must let go of its picture's buffer (not only its
// size) once the codes are made, or a long roll holds its picture and its
// analysis at once; the decisions are those of a prescan only read.
TEST(RollAnalysis, AHandedOverPrescanGivesUpItsPicture) {
  const LegacyPrescan kept = Roll{}.make();
  LegacyPrescan given = kept;
  const auto expected = analyse_legacy_roll(kept, film_base, 50000.0, gains, testing::builtin_tables());
  const auto d = analyse_legacy_roll(std::move(given), film_base, 50000.0, gains, testing::builtin_tables());
  ASSERT_TRUE(expected.ok()) << expected.error().message;
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(given.samples.capacity(), 0u);
  EXPECT_EQ(kept.samples.size(), kept.width * kept.height * 3);
  EXPECT_EQ(given.frames, kept.frames);
  EXPECT_EQ(roll_decisions_to_pretty_json(*d), roll_decisions_to_pretty_json(*expected));
}

TEST(RollAnalysis, ReferenceFromTheAnchorAlone) {
  const auto d = analyse_legacy_roll(Roll{}.make(), std::nullopt, 56000.0, gains, testing::builtin_tables());
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->reference, (std::array<double, 3>{56000.0, 56000.0, 56000.0}));
  EXPECT_EQ(error_of(analyse_legacy_roll(Roll{}.make(), std::nullopt, std::nullopt, gains, testing::builtin_tables())),
            "the roll has neither a roll base nor a Zero anchor");
}

TEST(RollAnalysis, TouchingFramesUseTheMappingAnchor) {
  const auto d = analyse_legacy_roll(Roll{8, 60, 0}.make(), film_base, 50000.0, gains, testing::builtin_tables());
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->base_path, "mapping anchor (no gaps)");
  EXPECT_EQ(d->base, d->mapping_offset);
}

TEST(RollAnalysis, TheOnePercentPointOfTheGapSamples) {
  // One prescan row, so the middle half is that row; a gap of n columns
  // whose codes count up from the mapping offset: with 100 samples the 1 %
  // point is the first, with 101 the second.
  for (uint64_t n : {100u, 101u}) {
    LegacyPrescan p;
    p.height = 1;
    p.width = n + 2;
    p.samples.assign(p.width * 3, 0);
    p.gaps.push_back({1, n + 1});
    for (uint64_t x = 1; x <= n; ++x)
      for (size_t c = 0; c < 3; ++c)
        p.samples[x * 3 + c] = std::round(film_base[c] * std::pow(10.0, -static_cast<double>(10 * (x - 1)) / 512.0));
    const auto d = analyse_legacy_roll(p, film_base, std::nullopt, gains, testing::builtin_tables());
    ASSERT_TRUE(d.ok()) << d.error().message;
    const int32_t step = n == 100 ? 0 : 10;
    EXPECT_EQ(d->base, (ChannelInts{130 + step, 350 + step, 423 + step})) << n;
    EXPECT_TRUE(d->frames.empty());
  }
}

TEST(RollAnalysis, FramesThatCannotBeSampled) {
  LegacyPrescan p = Roll{}.make();
  p.frames[1].x1 = p.width + 1;
  EXPECT_EQ(error_of(analyse_legacy_roll(p, film_base, std::nullopt, gains, testing::builtin_tables())),
            fmt::format("frame 2 spans {}..{} on a {}-column strip", p.frames[1].x0, p.width + 1, p.width));
  p = Roll{}.make();
  p.frames[0].x1 = p.frames[0].x0 + 1;  // one column: no pair of grid columns
  EXPECT_EQ(error_of(analyse_legacy_roll(p, film_base, std::nullopt, gains, testing::builtin_tables())),
            "frame 1 is too small to analyse (1 x 146 prescan px)");
  p = Roll{}.make();
  p.frames[2].x1 = p.width;  // reaching the strip's end is fine
  EXPECT_EQ(error_of(analyse_legacy_roll(p, film_base, std::nullopt, gains, testing::builtin_tables())), "ok");
}

// A frame analysis of 40 neutral, bright samples whose tone codes are
// given: a highlight quota of 32, the full count ramp, and a 3 % cut of
// the hue counters of at least one sample.
constexpr int samples = 40;
FrameAnalysis bright_frame(int64_t pooled_r, int64_t pooled_b) {
  FrameAnalysis f;
  f.n = samples;
  f.bins.assign(samples, 0);
  f.chroma2.assign(samples, 0);
  f.sums.assign(samples, 3000);
  f.slot_a.lo = {1000, 1000, 1000};
  f.slot_a.range = {600, 600, 600};
  f.features.pooled_cast = {pooled_r, 7, pooled_b};
  return f;
}

TEST(FrameColourCast, NoHighlightsLeaveThePooledCast) {
  FrameAnalysis f = bright_frame(12, -30);
  f.sums.assign(samples, 2000);  // below the highlight level
  const std::vector<int64_t> toned(samples * 3, 1200);
  const auto cast = frame_colour_cast(f, toned, testing::builtin_tables());
  ASSERT_TRUE(cast.ok());
  EXPECT_EQ(cast->own, (Int3{0, 0, 0}));
  EXPECT_EQ(cast->reference, (Int3{12, 7, -30}));
  // The engine rounds with trunc(x + 0.5), which moves a negative whole
  // number one toward zero: -30 becomes -29.
  EXPECT_EQ(cast->v, (Int3{12, 0, -29}));
  f.excluded = true;
  EXPECT_EQ(frame_colour_cast(f, toned, testing::builtin_tables())->v, (Int3{0, 0, 0}));
}

TEST(FrameColourCast, AStrongCastIsHeldToTheCap) {
  // Every highlight 200 codes redder than the green lower percentile: all
  // weights are full, and the estimate far exceeds the cap of 150.
  std::vector<int64_t> toned;
  for (int i = 0; i < samples; ++i) toned.insert(toned.end(), {1200, 1000, 1000});
  const auto cast = frame_colour_cast(bright_frame(0, 0), toned, testing::builtin_tables());
  ASSERT_TRUE(cast.ok());
  const auto a = static_cast<double>(cast->own[0]), b = static_cast<double>(cast->own[2]);
  EXPECT_NEAR(std::hypot(b - 0.5 * a, 0.866025404 * a), 150.0, 1.0);
  EXPECT_GT(a, b);                // red over green more than blue over green
  EXPECT_EQ(cast->v, cast->own);  // a pooled cast of 0 takes no part
}

TEST(FrameColourCast, AStrongerPooledCastTakesOver) {
  std::vector<int64_t> toned;
  for (int i = 0; i < samples; ++i) toned.insert(toned.end(), {1200, 1000, 1000});
  const Int3 own = frame_colour_cast(bright_frame(0, 0), toned, testing::builtin_tables())->own;
  // Three times as strong: past blend[1] = 2, the pooled cast alone.
  const auto strong = frame_colour_cast(bright_frame(3 * own[0], 3 * own[2]), toned, testing::builtin_tables());
  EXPECT_EQ(strong->v, (Int3{3 * own[0], 0, 3 * own[2]}));
  // 1.5 times: halfway between the two.
  const auto half = frame_colour_cast(bright_frame(own[0] * 3 / 2, own[2] * 3 / 2), toned, testing::builtin_tables());
  EXPECT_NEAR(static_cast<double>(half->v[0]), 1.25 * static_cast<double>(own[0]), 1.0);
  EXPECT_NEAR(static_cast<double>(half->v[2]), 1.25 * static_cast<double>(own[2]), 1.0);
}

}  // namespace
}  // namespace ostrel::legacy
