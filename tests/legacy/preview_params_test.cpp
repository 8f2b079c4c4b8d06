// Filling a record's Legacy half, and when two records count as equal.
#include "legacy/preview_params.h"

#include "records/grade.h"
#include "records/legacy_decisions.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::legacy {
namespace {

RollDecisions roll_decisions() {
  RollDecisions r;
  // Each reference divided by 65535 must come out as ref, so 65535, 32767.5 and 0 give exactly 1,
  // 0.5 and 0, and the test can compare without a tolerance.
  r.reference = {65535.0, 32767.5, 0.0};
  r.mapping_offset = {10, 20, 30};
  r.gains = {1024, 1000, 990};
  r.hd_enabled = false;
  r.hd_shift = 12;
  return r;
}

FrameDecisions frame_decisions() {
  FrameDecisions f;
  f.slope = {1024, 1010, 1020};
  f.offset = {1, 2, 3};
  f.v = {-4, 0, 4};
  f.a0 = 9;
  f.g = 1100;
  f.aim = 460;
  return f;
}

TEST(PreviewParams, LegacyHalfFromTheDecisionsWithTheBuiltInKeys) {
  struct Case {
    Correction correction;
    Rgb keys;
    // The frame's g of 1100 times the last value of the Correction: 0.5 gives 550, 0 gives 0, and
    // a default Correction leaves 1100 as it is.
    float gk;
  };
  // keys: trunc(-(15 k + 8 d) * 10000 / 4296) with k = c, m, y.
  const Case cases[] = {
      {Correction{}, {0, 0, 0}, 1100.0f},
      {Correction{1, 0, 0, 0, 1}, {-34, 0, 0}, 1100.0f},
      {Correction{0, 0, 0, 0, 0}, {0, 0, 0}, 0.0f},
      {Correction{0, 2, 0, 1, 0.5f}, {-18, -88, -18}, 550.0f},
  };
  for (const Case& c : cases) {
    PreviewParams p;
    p.master_gamma = 1.7f;
    p.process = 2;
    p.invert = false;
    // Taken after the levels fields are set and before the call, so that a write to any of the
    // three compared below would show.
    const PreviewParams before = p;
    legacy_preview_params(p, roll_decisions(), frame_decisions(), c.correction);
    EXPECT_EQ(p.legacy.keys, c.keys) << c.correction.c << " " << c.correction.m << " " << c.correction.d;
    EXPECT_EQ(p.legacy.gk, c.gk);
    EXPECT_EQ(p.legacy.ref, (Rgb{1.0f, 0.5f, 0.0f}));
    EXPECT_EQ(p.legacy.hd_on, 0) << "hd curve off in the roll";
    EXPECT_EQ(p.legacy.hd_shift, 12);
    EXPECT_EQ(p.legacy.grad, 0);
    EXPECT_EQ(p.master_gamma, before.master_gamma);
    EXPECT_EQ(p.process, before.process);
    EXPECT_EQ(p.invert, before.invert);
  }
  // The same roll with only the curve switch turned on, so hd_on going from 0 to 1 can come from
  // nothing else.
  RollDecisions hd = roll_decisions();
  hd.hd_enabled = true;
  PreviewParams p;
  legacy_preview_params(p, hd, frame_decisions(), Correction{});
  EXPECT_EQ(p.legacy.hd_on, 1);
}

TEST(PreviewParams, Equality) {
  PreviewParams levels;  // hd_on 2: the plain levels conversion
  PreviewParams other_legacy_half = levels;
  other_legacy_half.legacy.gk = 5;
  other_legacy_half.legacy.keys = {1, 2, 3};
  EXPECT_TRUE(levels == other_legacy_half) << "two records on the levels conversion ignore their Legacy halves";

  // One record on each conversion, compared in both orders, so an equality that looks at the hd_on
  // of its left side alone would be caught.
  PreviewParams on_legacy = levels;
  on_legacy.legacy.hd_on = 0;
  EXPECT_FALSE(levels == on_legacy);
  EXPECT_FALSE(on_legacy == levels);

  PreviewParams legacy_a = on_legacy;
  PreviewParams legacy_b = on_legacy;
  legacy_b.legacy.aim = 1;
  EXPECT_FALSE(legacy_a == legacy_b) << "on the Legacy look the Legacy half counts";
  EXPECT_TRUE(legacy_a == on_legacy);

  PreviewParams zero = levels;
  PreviewParams minus_zero = levels;
  // Minus zero differs from zero in its bits but equals it as a float, so comparing the records
  // byte by byte would fail here.
  minus_zero.master_black = -0.0f;
  EXPECT_TRUE(zero == minus_zero);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The unary plus turns each lambda into a plain function pointer; without it the three have
  // different types and the braced list cannot be deduced.
  for (auto poison : {+[](PreviewParams& p, float v) { p.master_gamma = v; },
                      +[](PreviewParams& p, float v) { p.crossover[1] = v; },
                      +[](PreviewParams& p, float v) { p.contrast = v; }}) {
    PreviewParams p = levels;
    // The record is compared with itself, so a shortcut that calls the same address equal would
    // fail as well.
    poison(p, nan);
    EXPECT_FALSE(p == p) << "a not-a-number never equals itself";
  }
  PreviewParams nan_legacy = on_legacy;
  nan_legacy.legacy.a0 = nan;
  EXPECT_FALSE(nan_legacy == nan_legacy);
  PreviewParams nan_ignored = levels;
  nan_ignored.legacy.a0 = nan;
  EXPECT_TRUE(nan_ignored == nan_ignored) << "the Legacy half of a levels record is not compared";

  for (auto change : {+[](PreviewParams& p) { p.process = 1; }, +[](PreviewParams& p) { p.invert = !p.invert; },
                      +[](PreviewParams& p) { p.white[2] = 0.9f; }, +[](PreviewParams& p) { p.correction_offset = 1; }}) {
    // A fresh copy each time, so exactly one field differs from levels and no earlier change can
    // hide a field that is not compared.
    PreviewParams p = levels;
    change(p);
    EXPECT_FALSE(p == levels);
  }
}

}  // namespace
}  // namespace ostrel::legacy
