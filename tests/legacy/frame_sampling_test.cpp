// From the prescan to the frame grids: the density reference, the codes,
// the base measured in the gaps and the staggered sample grids.
#include "render_tables.h"
#include "support/log_capture.h"

#include "legacy/builtin_tables.h"
#include "legacy/frame_sampling.h"
#include "legacy/tables/loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::legacy {
namespace {

constexpr std::array<int64_t, 3> default_base{130, 350, 423};

TEST(LegacyReference, RollBaseFirstThenTheZeroAnchor) {
  EXPECT_EQ(*legacy_reference(std::array<double, 3>{50000, 48000, 46000}, 30000.0),
            (std::array<double, 3>{50000, 48000, 46000}));
  EXPECT_EQ(*legacy_reference(std::nullopt, 30000.0), (std::array<double, 3>{30000, 30000, 30000}));
  EXPECT_EQ(legacy_reference(std::nullopt, std::nullopt).error().message,
            "the roll has neither a roll base nor a Zero anchor");
  // A roll base that cannot serve as a reference counts as absent, with a WARN.
  for (double bad : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    ostrel::testing::LogCapture log;
    EXPECT_EQ(*legacy_reference(std::array<double, 3>{50000, bad, 46000}, 30000.0),
              (std::array<double, 3>{30000, 30000, 30000}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::warn);
    EXPECT_NE(lines[0].message.find("is not usable as a density reference; the Zero anchor is used"),
              std::string::npos);
  }
}

TEST(LegacyDensityCodes, Cases) {
  const std::array<double, 3> reference{50000, 40000, 30000};
  const std::vector<double> samples{
      50000, 40000, 30000,                // the reference: the default base
      5000, 4000, 3000,                   // one density over it: +512
      0, std::nan(""), 1,                 // 0 and NaN count as 1
      1e9, 1e9, 1e9,                      // far brighter: clamped at 0
  };
  const auto codes = legacy_density_codes(samples, reference, default_base);
  const double one_r = std::nearbyint(std::log10(50000.0) * 512 + 130);
  const double one_g = std::nearbyint(std::log10(40000.0) * 512 + 350);
  const double one_b = std::nearbyint(std::log10(30000.0) * 512 + 423);
  EXPECT_EQ(codes, (std::vector<int64_t>{130, 350, 423, 642, 862, 935, static_cast<int64_t>(one_r),
                                         static_cast<int64_t>(one_g), static_cast<int64_t>(one_b), 0, 0, 0}));
}

// A prescan of 146 rows with the frames and gaps given; the samples are not read.
LegacyPrescan prescan_of(uint64_t width, std::vector<PrescanFrame> frames, std::vector<PrescanGap> gaps) {
  LegacyPrescan p;
  p.width = width;
  p.height = 146;
  p.samples.assign(width * 146 * 3, 0.0);
  p.frames = std::move(frames);
  p.gaps = std::move(gaps);
  return p;
}

TEST(GapBase, OnePercentPointOfTheMiddleHalf) {
  // Columns 10 and 11 are a gap; rows 36 .. 109 are the middle half (74 rows).
  LegacyPrescan p = prescan_of(20, {}, {{10, 12}});
  std::vector<int64_t> codes(20 * 146 * 3, 4000);
  int64_t next = 100;
  for (uint64_t y = 0; y < 146; ++y)
    for (uint64_t x = 10; x < 12; ++x)
      for (size_t c = 0; c < 3; ++c) codes[(y * 20 + x) * 3 + c] = (y >= 36 && y < 110) ? next++ : 0;
  // 148 values a channel: index floor(147 × 0.01) = 1, the second smallest.
  const GapBase base = measure_gap_base(p, codes, default_base);
  EXPECT_EQ(base.base, (std::array<int64_t, 3>{103, 104, 105}));
  EXPECT_EQ(base.gap_columns, 2u);
  EXPECT_EQ(base.path, "gaps (FilmAnl 1 % point, middle half, no window; 2 columns)");

  // 100 values give index 0 (floor(99 × 0.01)), 101 give index 1.
  for (auto [height, index] : {std::pair{200, 0}, std::pair{201, 1}}) {
    LegacyPrescan q = prescan_of(1, {}, {{0, 1}});
    q.height = static_cast<uint64_t>(height);  // a middle half of 100 and of 101 rows
    std::vector<int64_t> c(q.height * 3, 0);
    for (uint64_t y = q.height / 4; y + q.height / 4 < q.height; ++y)
      for (size_t ch = 0; ch < 3; ++ch) c[y * 3 + ch] = 1000 - static_cast<int64_t>(y);
    const GapBase b = measure_gap_base(q, c, default_base);
    EXPECT_EQ(b.base[0], 1000 - static_cast<int64_t>(q.height - q.height / 4 - 1) + index) << height;
  }

  // A gap past the strip's end is cut at the width; one starting beyond it marks nothing.
  EXPECT_EQ(measure_gap_base(prescan_of(20, {}, {{18, 40}}), codes, default_base).gap_columns, 2u);
  const GapBase none = measure_gap_base(prescan_of(20, {}, {{20, 30}}), codes, default_base);
  EXPECT_EQ(none.gap_columns, 0u);
  EXPECT_EQ(none.base, default_base);
  EXPECT_EQ(none.path, "mapping anchor (no gaps)");
}

TEST(FrameSampling, MarginsStepsAndStagger) {
  // A 100-column frame: 5 % margins give 7 rows and 5 columns, inner sizes
  // 132 and 90, steps 2 and 1, so 66 rows and 90 columns.
  LegacyPrescan p = prescan_of(120, {{10, 110, 1}}, {});
  std::vector<int64_t> codes(120 * 146 * 3);
  for (uint64_t y = 0; y < 146; ++y)
    for (uint64_t x = 0; x < 120; ++x)
      for (size_t c = 0; c < 3; ++c) codes[(y * 120 + x) * 3 + c] = static_cast<int64_t>(x * 10 + c + y * 10000);
  const auto sampled = sample_prescan_frames(p, codes, testing::builtin_tables());
  ASSERT_TRUE(sampled.ok()) << sampled.error().message;
  const FrameSamples& s = (*sampled)[0];
  EXPECT_EQ(s.geometry, (SampleGeometry{7, 5, 2, 1, 66, 90, 5940}));
  EXPECT_EQ(s.grid.rows, 66);
  EXPECT_EQ(s.grid.columns, 90);
  // Grid column 0, row 0: prescan (15, 7); column 1 sits one row lower (half of step 2).
  // Codes are clamped to 4095.
  auto code_at = [&](int64_t k, int64_t j, size_t c) { return s.grid.codes[static_cast<size_t>((k * 66 + j) * 3) + c]; };
  EXPECT_EQ(code_at(0, 0, 0), 4095);  // 150 + 70000 clamped
  LegacyPrescan flat = p;
  std::vector<int64_t> small(120 * 146 * 3);
  for (uint64_t y = 0; y < 146; ++y)
    for (uint64_t x = 0; x < 120; ++x) small[(y * 120 + x) * 3] = static_cast<int64_t>(x + y * 20);
  const auto staggered = sample_prescan_frames(flat, small, testing::builtin_tables());
  ASSERT_TRUE(staggered.ok());
  const auto& g = (*staggered)[0].grid.codes;
  EXPECT_EQ(g[0], 15 + 7 * 20);                          // column 0, row 0
  EXPECT_EQ(g[3], 15 + 9 * 20);                          // column 0, row 1
  EXPECT_EQ(g[static_cast<size_t>(66 * 3)], 16 + 8 * 20);  // column 1, row 0: half a step lower
  EXPECT_EQ(g[static_cast<size_t>(132 * 3)], 17 + 7 * 20);  // column 2, row 0
}

TEST(FrameSampling, Refusals) {
  std::vector<int64_t> codes(120 * 146 * 3, 500);
  EXPECT_EQ(
      sample_prescan_frames(prescan_of(120, {{10, 121, 4}}, {}), codes, testing::builtin_tables()).error().message,
      "frame 4 spans 10..121 on a 120-column strip");
  EXPECT_EQ(sample_prescan_frames(prescan_of(120, {{30, 20, 2}}, {}), codes, testing::builtin_tables()).error().message,
            "frame 2 spans 30..20 on a 120-column strip");
  // A frame as wide as the strip is accepted.
  EXPECT_TRUE(sample_prescan_frames(prescan_of(120, {{0, 120, 1}}, {}), codes, testing::builtin_tables()).ok());
  // One column: margin 0, inner width 1, one grid column made even: none.
  EXPECT_EQ(sample_prescan_frames(prescan_of(120, {{10, 11, 3}}, {}), codes, testing::builtin_tables()).error().message,
            "frame 3 is too small to analyse (1 x 146 prescan px)");
}

TEST(NormaliseSamples, CodesFarOutsideTheRangeAreComputedOneByOne) {
  const PercentileSet set{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}};
  const std::vector<int64_t> codes{5, 5, 5, int64_t{1} << 40, 5, -(int64_t{1} << 40)};
  const std::vector<int64_t> bins{0, 0};
  const auto n = normalise_samples(codes, set, bins, testing::builtin_tables());
  ASSERT_TRUE(n.ok());
  // 5 × 1000 / 512 = 9; 2^40 × 1000 keeps no low 32 bits.
  EXPECT_EQ(n->norm, (std::vector<int64_t>{9, 9, 9, 0, 9, 0}));
  EXPECT_EQ(n->thr2, (std::vector<int64_t>{120 * 120, 120 * 120}));
}

}  // namespace
}  // namespace ostrel::legacy
