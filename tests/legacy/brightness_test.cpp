// The brightness decision on small grids whose luma is known: the features
// of the luma tails and tone classes, neighbour steps, centre and surround,
// the thin-negative correction and the contrast.
#include "legacy/brightness.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ostrel::legacy {
namespace {

// Final tone tables carry a pedestal of 512, which the offsets take off:
// with v = 0 and unit gains these map every code to itself.
const std::vector<int64_t>& identity_curve() {
  static const std::vector<int64_t> curve = [] {
    std::vector<int64_t> c(4096);
    for (int64_t i = 0; i < 4096; ++i) c[static_cast<size_t>(i)] = std::min<int64_t>(i + 512, 4095 + 512);
    return c;
  }();
  return curve;
}

struct Frame {
  int64_t columns = 10, rows = 10;
  std::vector<int64_t> codes;
  SubjectStepResult subject;
  // Grey samples, code(c, r) in every channel.
  template <class F>
  Frame(int64_t columns_, int64_t rows_, F code) : columns(columns_), rows(rows_) {
    for (int64_t c = 0; c < columns; ++c)
      for (int64_t r = 0; r < rows; ++r) codes.insert(codes.end(), 3, code(c, r));
  }
  BrightnessInputs inputs() const {
    BrightnessInputs in;
    in.codes = codes;
    in.frame_codes = codes;
    in.tone_lut = {identity_curve(), identity_curve(), identity_curve()};
    in.rows = rows;
    in.columns = columns;
    in.gains = {1024, 1024, 1024};
    in.subject = &subject;
    in.geometry = {0, 0, 1, 1, rows, columns, rows * columns};
    return in;
  }
};

TEST(Brightness, OneLumaValue) {
  const Frame f(10, 10, [](int64_t, int64_t) { return 1500; });
  const auto b = decide_brightness(f.inputs(), testing::builtin_tables());
  ASSERT_TRUE(b.ok()) << b.error().message;
  EXPECT_EQ(b->latd, 1500);
  // The luma edges are 1501 over 1500: a span of 1, narrower than
  // flat_range[0], so mean_position is flat_range[1].
  EXPECT_EQ(b->features[2], 1);   // luma_span
  EXPECT_EQ(b->features[4], 50);  // mean_position
  EXPECT_EQ(b->features[3], 1);   // top_offset
  // Every threshold is 1500: all samples bright, none very bright or dark.
  EXPECT_EQ(std::vector<int64_t>(b->features.begin() + 5, b->features.begin() + 9),
            (std::vector<int64_t>{0, 100, 0, 0}));
  EXPECT_EQ(b->features[11], 0);  // no step between neighbours
  // No coloured sample: the full table value for the narrowest spread.
  EXPECT_EQ(b->g, testing::builtin_tables().params.contrast_ct[0]);
  EXPECT_EQ(b->aim, 450);
  EXPECT_EQ(b->channel_span, (std::array<int64_t, 3>{1, 1, 1}));
  EXPECT_EQ(b->channel_mid, (std::array<int64_t, 3>{1500, 1500, 1500}));
  EXPECT_EQ(b->corr_offset, b->corr - b->latd);
  EXPECT_FALSE(b->face);
}

TEST(Brightness, TwoHalves) {
  // Columns 0..4 at 1000, 5..9 at 2000.
  const Frame f(10, 10, [](int64_t c, int64_t) { return c < 5 ? 1000 : 2000; });
  const auto b = decide_brightness(f.inputs(), testing::builtin_tables());
  ASSERT_TRUE(b.ok()) << b.error().message;
  const auto& x = b->features;
  EXPECT_EQ(b->latd, 1500);
  EXPECT_EQ(x[1], 0);     // mid_offset
  EXPECT_EQ(x[2], 1000);  // luma_span
  EXPECT_EQ(x[4], 50);    // mean_position
  // Thresholds 1900, 1700, 1300, 1100: 2000 is very bright, 1000 very dark.
  EXPECT_EQ(std::vector<int64_t>(x.begin() + 5, x.begin() + 9), (std::vector<int64_t>{50, 50, 50, 50}));
  // Ten steps of 1000 among 90 row pairs and 90 column pairs.
  EXPECT_EQ(x[11], 10000 * 10 / 180);
  EXPECT_EQ(x[12], 0);  // steep steps average (1000 + 2000) / 2 = latd
  // Centre: columns and rows 3..7; two columns of 1000, three of 2000.
  EXPECT_EQ(std::vector<int64_t>(x.begin() + 13, x.begin() + 17), (std::vector<int64_t>{60, 60, 40, 40}));
  // Surround: 75 samples, 35 at 2000 and 40 at 1000.
  EXPECT_EQ(std::vector<int64_t>(x.begin() + 17, x.begin() + 21), (std::vector<int64_t>{46, 46, 53, 53}));
  EXPECT_EQ(x[21], 100);  // centre mean 1600
  // A luma spread of 998 codes reads the table's last entry.
  EXPECT_EQ(b->g, testing::builtin_tables().params.contrast_ct.back());
}

TEST(Brightness, OneGridColumnHasNoCentre) {
  const Frame f(1, 100, [](int64_t, int64_t r) { return 1000 + r; });
  const auto b = decide_brightness(f.inputs(), testing::builtin_tables());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "centre and surround: empty region");
}

TEST(Brightness, TooFewSamples) {
  const Frame f(9, 11, [](int64_t, int64_t) { return 1000; });
  const auto b = decide_brightness(f.inputs(), testing::builtin_tables());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "histogram edges: too few pixels (99)");
}

TEST(Brightness, ThinNegativeCorrection) {
  const Frame f(10, 10, [](int64_t, int64_t) { return 1500; });
  auto level = [&](std::array<int64_t, 3> base) {
    BrightnessInputs in = f.inputs();
    in.roll_base = base;
    in.roll_base_conditioned = base;
    return decide_brightness(in, testing::builtin_tables())->corr;
  };
  const int64_t no_base = level({0, 0, 0});
  // A mean 100 codes above the base with a luma span of 1: the model loses
  // 10 points, which the scale of -4.0448 turns into about 40 codes.
  const int64_t thin = no_base - level({1400, 1400, 1400});
  EXPECT_TRUE(thin == 40 || thin == 41) << thin;
  // 500 codes above the base is not thin.
  EXPECT_EQ(level({1000, 1000, 1000}), no_base);
}

TEST(Brightness, ColouredFramesFadeTheContrastTable) {
  const Frame f(10, 10, [](int64_t, int64_t) { return 1500; });
  BrightnessInputs in = f.inputs();
  const int64_t full = testing::builtin_tables().params.contrast_ct[0];
  struct Case {
    int64_t coloured, g;
  };
  // w = clamp(300 - 20 p, 0, 100): full up to 10 %, none from 15 %.
  for (const Case& c : {Case{10, full}, Case{12, 1000 + (full - 1000) * 60 / 100}, Case{15, 1000}}) {
    in.coloured = c.coloured;
    EXPECT_EQ(decide_brightness(in, testing::builtin_tables())->g, c.g) << c.coloured;
  }
}

}  // namespace
}  // namespace ostrel::legacy
