// The lookup tables built during validation, against values worked out by
// hand from their formulas.
#include "legacy/tables/lookup_tables.h"

#include "test_bundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::legacy {
namespace {

using testing::full_test_bundle;

TEST(HdTable, BuiltInConstantsRoundUpBelowTheDiagonal) {
  Params p = full_test_bundle().params;
  p.hd_curve[13] = 10;  // below the diagonal: 13 + trunc(-3 + 0.5) = 11
  p.hd_curve[14] = 20;  // above it: 14 + trunc(6 + 0.5) = 20
  p.hd_curve[15] = 15;
  const auto table = build_hd_table(p, 1.0, -0.5);
  ASSERT_EQ(table.size(), 4096u);
  EXPECT_EQ(table[13], 11.0f);
  EXPECT_EQ(table[14], 20.0f);
  EXPECT_EQ(table[15], 15.0f);
  EXPECT_EQ(table[4095], 4095.0f);
}

TEST(HdTable, OtherFactorsAndExtremes) {
  Params p = full_test_bundle().params;
  p.hd_curve[100] = 300;
  p.hd_curve[101] = std::numeric_limits<int64_t>::min();  // the difference saturates
  p.hd_curve[102] = std::numeric_limits<int64_t>::max();
  const auto half = build_hd_table(p, 0.5, 0.0);
  EXPECT_EQ(half[100], 200.0f);  // 100 + trunc(200 * 0.5)
  EXPECT_EQ(half[101], std::ldexp(-1.0f, 62));
  EXPECT_EQ(half[102], std::ldexp(1.0f, 62));
  // A huge factor saturates the sum instead of overflowing it.
  const auto huge = build_hd_table(p, 1e300, 0.0);
  EXPECT_EQ(huge[102], static_cast<float>(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(huge[101], static_cast<float>(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(huge[0], 0.0f);  // 0 * 1e300 = 0
}

ColourTables ramp_tables(float scale) {
  ColourTables t;
  for (size_t c = 0; c < 3; ++c) {
    t.std_lut[c].resize(1024);
    for (size_t j = 0; j < 1024; ++j) t.std_lut[c][j] = scale * static_cast<float>(j) + static_cast<float>(c);
  }
  return t;
}

TEST(GradLuts, PresetsStretchAboutTheMiddlePivotAndClamp) {
  const Constants k = full_test_bundle().constants;  // presets 0, -2, -3, 3, -4; step 0.05; pivot 450; clamp 32..960
  const ColourTables t = ramp_tables(2.0f);           // channel c: 2j + c
  const GradLuts luts = build_grad_luts(t, k);

  // Preset 0: the curves as they are, not clamped (2 * 1023 + 2 > 960).
  EXPECT_EQ(luts[0], t.std_lut);

  // Preset -2, s = 0.9: position 450 + (j - 450) * 0.9.
  EXPECT_FLOAT_EQ(luts[1][0][450], 900.0f);
  EXPECT_FLOAT_EQ(luts[1][0][100], 2.0f * 135.0f);     // position 135
  EXPECT_FLOAT_EQ(luts[1][1][1], 2.0f * 45.9f + 1.0f);  // between two entries
  EXPECT_FLOAT_EQ(luts[1][0][0], 90.0f);               // position 45
  EXPECT_EQ(luts[1][2][1023], 960.0f);                 // clamped to the upper bound

  // Preset 3, s = 1.15: positions run off both ends and are held there.
  EXPECT_EQ(luts[3][0][0], 32.0f);  // position -67.5 held at 0, value 0 raised to 32
  EXPECT_EQ(luts[3][0][1023], 960.0f);
  EXPECT_FLOAT_EQ(luts[3][2][450], 902.0f);

  for (const auto& entry : luts)
    for (const auto& curve : entry) EXPECT_EQ(curve.size(), 1024u);
}

TEST(GradLuts, DegenerateStretchStaysInside) {
  Constants k = full_test_bundle().constants;
  k.grad.presets = {0, 2, -2, 0, 0};
  k.grad.step = 1e308;  // stretches of +inf and -inf; at the pivot 0 * inf is NaN
  k.out.std_clamp = {0, 5000};
  const ColourTables t = ramp_tables(1.0f);
  const GradLuts luts = build_grad_luts(t, k);
  EXPECT_EQ(luts[1][0][449], 0.0f);     // far below: the first entry
  EXPECT_EQ(luts[1][0][451], 1023.0f);  // far above: the last entry
  EXPECT_EQ(luts[1][0][450], 0.0f);     // NaN reads the first entry
  EXPECT_EQ(luts[2][0][449], 1023.0f);  // a negative stretch mirrors
  for (const auto& curve : luts[1])
    for (const float v : curve) EXPECT_TRUE(v >= 0.0f && v <= 1025.0f);
}

TEST(FaceTemplates, CountsAndSides) {
  using Set = std::vector<std::vector<I64List>>;
  const Set four(4, std::vector<I64List>(3, I64List{1, 2, 3}));
  auto flat = collect_face_templates(four, 3, "templates_10");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ((*flat)[2], (I64List{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_TRUE(collect_face_templates({}, -4, "templates_20")->empty());

  const Set two(2, std::vector<I64List>(3, I64List{1, 2, 3}));
  EXPECT_EQ(collect_face_templates(two, 3, "templates_10").error().message, "templates_10 has 2 templates");
  EXPECT_EQ(collect_face_templates(four, -3, "templates_20").error().message,
            "templates_20 template is not -3 x -3");
  Set wide = four;
  wide[3][2].push_back(4);
  EXPECT_EQ(collect_face_templates(wide, 3, "templates_20").error().message, "templates_20 template is not 3 x 3");
}

}  // namespace
}  // namespace ostrel::legacy
