// The per-pixel render and the neutral pick, against plain double-precision
// references of their formulas and the cases where a step decides alone.
#include "legacy/pixel_render_reference.h"

#include "records/grade.h"
#include "records/legacy_decisions.h"
#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

// Compares the float render with formulas worked out here in double precision, and reads exact
// table entries where an input lands on one. A pixel goes through the Legacy chain when its
// parameters carry Legacy decisions and tables are given, and through the levels otherwise. The
// Legacy chain is tested whole, then its channel step and its cube alone. The levels follow, then
// the pick, whose correction is fed back into the render, and last the making of render parameters
// from roll and frame decisions.
const LegacyTables& T() { return builtin_tables(); }

// Weights the two neighbouring entries: x = 2.25 gives 0.75 of entry 2 and 0.25 of entry 3. Only
// the upper end is held here, so the caller must keep x at 0 or above and the table must not be
// empty.
double lin(const std::vector<float>& table, double x) {
  x = std::min(x, static_cast<double>(table.size() - 1));
  const auto i0 = static_cast<size_t>(x);
  const size_t i1 = std::min(i0 + 1, table.size() - 1);
  const double f = x - static_cast<double>(i0);
  return (1 - f) * table[i0] + f * table[i1];
}

// The Legacy chain in double precision, straight from its definition.
std::array<double, 3> legacy_reference(const PreviewParams& p, const std::array<double, 3>& in) {
  const LegacyRenderParams& l = p.legacy;
  const double pedestal = 512;  // final_lut.pedestal of the built-in tables
  std::array<double, 3> s;
  for (size_t i = 0; i < 3; ++i) {
    const double x = std::max(in[i], 1.0 / 65535);
    // A density of 512 codes per decade: with ref 1 and off 0, x = 0.1 gives 512. Every stage
    // clamps before the next one reads it, so the clamps cannot be merged into one at the end.
    const double d = std::clamp(512 * std::log10(l.ref[i] / x) + l.off[i], 0.0, 4095.0);
    const double w = std::clamp(d * l.gains[i] / 1024, 0.0, 4095.0);
    // The pedestal lets a value below 0 survive this clamp until v is added. With w = 100, slope
    // 1024, goff = -300 and v = 250, g is 312 and y is 50; without the pedestal, y would be 250.
    const double g = std::clamp(w * l.slope[i] / 1024 + l.goff[i] + pedestal, 0.0, 4095.0);
    const double y = std::clamp(g + l.v[i] - pedestal, 0.0, 4095.0);
    const double h = l.hd_on == 1 ? lin(T().hd_table, std::clamp(y + l.hd_shift, 0.0, 4095.0)) : y;
    const double k = l.gk / 1000.0;
    // gk blends code and aim in thousandths: 900 keeps 0.9 of the code and adds 0.1 of aim. Above
    // 1000 the weight of aim is negative and codes move away from it.
    const double m = std::clamp((h + l.a0 + l.keys[i]) * k + l.aim * (1 - k), 0.0, 1023.0);
    s[i] = std::min(std::clamp(lin(T().colour.std_lut[i], m), 0.0, 1023.0), 991.0);
  }
  std::array<double, 3> out;
  const size_t n = 32;
  size_t a[3], b[3];
  double f[3];
  for (size_t k = 0; k < 3; ++k) {
    // Nodes lie 32 codes apart: s = 500 gives t = 15.625, so nodes 15 and 16 weigh 0.375 and
    // 0.625.
    const double t = std::clamp(s[k] / 32, 0.0, 31.0);
    a[k] = static_cast<size_t>(std::floor(t));
    b[k] = std::min(a[k] + 1, n - 1);
    f[k] = t - static_cast<double>(a[k]);
  }
  for (size_t c = 0; c < 3; ++c) {
    double o = 0;
    for (int corner = 0; corner < 8; ++corner) {
      // Bit k of corner picks the upper node on axis k, and the eight weights add up to 1.
      const size_t x = corner & 1 ? b[0] : a[0], y = corner & 2 ? b[1] : a[1], z = corner & 4 ? b[2] : a[2];
      const double w = (corner & 1 ? f[0] : 1 - f[0]) * (corner & 2 ? f[1] : 1 - f[1]) * (corner & 4 ? f[2] : 1 - f[2]);
      // The first input channel runs fastest in the table and the output channel slowest, so each
      // output has its own block of 32 * 32 * 32 values.
      o += w * T().colour.lut3d[((c * n + z) * n + y) * n + x];
    }
    out[c] = lin(T().colour.lut8[c], std::clamp(o, 0.0, 255.0)) / 255;
  }
  return out;
}

TEST(LegacyRender, MatchesTheReference) {
  for (const uint8_t hd_on : {0, 1}) {
    PreviewParams p = legacy_frame();
    p.legacy.hd_on = hd_on;
    // The last input holds both ends, 0 and 1, so the floor of 1/65535 is part of the comparison.
    for (const std::array<float, 3> in : {std::array<float, 3>{0.05f, 0.1f, 0.2f}, {0.3f, 0.3f, 0.3f},
                                          {0.6f, 0.45f, 0.2f}, {0.9f, 0.02f, 0.5f}, {0.0f, 1.0f, 0.001f}}) {
      const Rgb got = render_pixel(&T(), p, in, false);
      const auto want = legacy_reference(p, {in[0], in[1], in[2]});
      for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 2e-4) << "hd_on " << int(hd_on) << " input " << in[0] << " channel " << c;
    }
  }
}

// Equality with the input therefore shows that the levels ran, and a difference that Legacy did,
// with no reference needed.
TEST(LegacyRender, PathChoice) {
  // Levels at their defaults with invert off pass the input through.
  PreviewParams p = legacy_frame();
  p.invert = false;
  const Rgb in = {0.25f, 0.5f, 0.75f};
  p.legacy.hd_on = hd_no_legacy;
  EXPECT_EQ(render_pixel(&T(), p, in, false), in) << "hd_on 2 with tables: levels";
  for (const uint8_t hd_on : {0, 1}) {
    p.legacy.hd_on = hd_on;
    EXPECT_EQ(render_pixel(nullptr, p, in, false), in) << "hd_on " << int(hd_on) << " without tables: levels";
    EXPECT_NE(render_pixel(&T(), p, in, false), in) << "hd_on " << int(hd_on) << " with tables: Legacy";
  }
}

TEST(LegacyRender, ChannelSteps) {
  PreviewParams p = legacy_frame();
  LegacyRenderParams& l = p.legacy;
  // With these settings the code before a0 is just 512 log10(1 / x), which can be worked out by
  // hand.
  l.ref = {1, 1, 1};
  l.off = {0, 0, 0};
  l.gains = l.slope = {1024, 1024, 1024};
  l.goff = l.v = l.keys = {0, 0, 0};
  l.gk = 1000;
  l.hd_on = 0;
  l.a0 = -2000;  // brings the densest code (512 log10 65535 = 2465.9) into 0..1023
  const auto step = [&](float x) { return legacy_channel_step(T(), l, 0, x); };
  const float densest = step(1.0f / 65535.0f);
  EXPECT_EQ(step(0.0f), densest) << "0 reads as 1/65535";
  EXPECT_EQ(step(std::nanf("")), densest) << "NaN reads as 1/65535";
  // Twice the input lies 512 log10 2 = 154 codes lower, about 312 against 466. With a0 at 0 both
  // would clamp to 1023 and give the same result.
  EXPECT_NE(step(2.0f / 65535.0f), densest);
  EXPECT_NEAR(densest, lin(T().colour.std_lut[0], 512 * std::log10(65535.0) - 2000), 1e-3);

  // gk 1000 ignores aim; gk 0 maps everything to aim.
  l.a0 = 0;
  l.aim = 0;
  const float at_aim0 = step(0.3f);
  l.aim = 900;
  EXPECT_EQ(step(0.3f), at_aim0);
  // The code drops out at k = 0, so a dense and a thin input both land on the whole index 450,
  // where no interpolation takes part.
  l.gk = 0;
  l.aim = 450;
  EXPECT_EQ(step(0.01f), T().colour.std_lut[0][450]);
  EXPECT_EQ(step(0.9f), T().colour.std_lut[0][450]);

  // Keys beyond the code range meet the clamp of 0..1023.
  l.gk = 1000;
  l.keys[0] = 1e6f;
  EXPECT_EQ(step(0.3f), 960.0f);  // std_lut's top, below lut5_max
  l.keys[0] = -1e6f;
  EXPECT_EQ(step(0.3f), 32.0f);
}

// The cube is called directly because the reference's channel step stops at 991, or 30.97 nodes,
// which still mixes in the node before the last.
TEST(LegacyRender, CubeEnds) {
  // (N - 1) * 2^shift = 992 and beyond read the last node alone: 255, which
  // the identity lut8 gives as 1.
  for (const float s : {992.0f, 1000.0f, 1023.0f}) EXPECT_EQ(legacy_cube_output(cube_view(T()), {s, s, s}), (Rgb{1, 1, 1})) << s;
  EXPECT_EQ(legacy_cube_output(cube_view(T()), {0, 0, 0}), (Rgb{0, 0, 0}));
}

// A cube whose values pass both ends of 0..255 is held to them before the
// output curves are read: the darkest and brightest inputs of every channel
// give the curves' first and last entries.
TEST(LegacyRender, CubeValuesPastTheEndsAreHeldToTheOutputCurves) {
  const LegacyTables t = overreaching_cube_tables();
  const PreviewParams p = legacy_frame();
  bool below = false, above = false;
  // A stride of 97 takes 676 samples across the range, and the three formulas below put the
  // channels at different densities in the same pixel.
  for (uint32_t v = 0; v < 65536; v += 97) {
    const float x = static_cast<float>(v) / 65535.0f;
    const Rgb in = {x, 1.0f - x, x * x};
    const Rgb got = render_pixel(&t, p, in, false);
    for (size_t c = 0; c < 3; ++c) {
      const double s = legacy_channel_step(t, p.legacy, static_cast<int>(c), in[c]);
      // The expected value for channel c takes that channel's step alone, so each output can be
      // checked without the other two.
      const double cube = overreaching_cube_value(t, s);
      below = below || cube < 0.0;
      above = above || cube > 255.0;
      ASSERT_NEAR(got[c], overreaching_cube_output(t, c, s), 1e-5) << "value " << v << " channel " << c;
    }
  }
  // Without this check the test could pass on inputs that never leave 0..255 and so never need the
  // clamp.
  EXPECT_TRUE(below && above) << "the inputs reach both ends of the cube";
  // The ends themselves: the first and last entries of each curve.
  const CubeView view = cube_view(t);
  for (size_t c = 0; c < 3; ++c) {
    // The two other channels stay at a middle code, so only channel c drives its own output to an
    // end.
    Rgb dark = {500, 500, 500}, bright = {500, 500, 500};
    dark[c] = 0;
    bright[c] = 1023;
    EXPECT_EQ(legacy_cube_output(view, dark)[c], t.colour.lut8[c].front() / 255.0f) << c;
    EXPECT_EQ(legacy_cube_output(view, bright)[c], t.colour.lut8[c].back() / 255.0f) << c;
  }
}

TEST(LegacyRender, MonochromeAndInvertOff) {
  PreviewParams p;
  p.black = {0.02f, 0.03f, 0.05f};
  p.white = {0.8f, 0.7f, 0.6f};
  p.gamma = {1.1f, 1.0f, 0.9f};
  const Rgb in = {0.3f, 0.2f, 0.1f};
  for (const uint8_t process : {0, 2}) {
    p.process = process;
    const Rgb mono = render_pixel(nullptr, p, in, true);
    EXPECT_EQ(mono[0], mono[1]) << int(process);
    EXPECT_EQ(mono[1], mono[2]) << int(process);
    // The same pixel in colour must differ, or equal channels would say nothing about the
    // monochrome flag.
    EXPECT_NE(render_pixel(nullptr, p, in, false), mono);
  }
  p.invert = false;
  // The loop above leaves process at 2. The render taken here is the one that the other processes,
  // with monochrome on, must equal exactly.
  p.process = 0;
  const Rgb off = render_pixel(nullptr, p, in, false);
  for (const uint8_t process : {1, 2, 3}) {
    p.process = process;
    EXPECT_EQ(render_pixel(nullptr, p, in, true), off) << int(process);
  }
  // The Legacy conversion has no monochrome form.
  EXPECT_EQ(render_pixel(&T(), legacy_frame(), in, true), render_pixel(&T(), legacy_frame(), in, false));
}

// Holding t at 0 keeps pow from giving NaN for a negative base.
double display(double t) { return std::pow(std::max(t, 0.0), 1 / 2.2); }

TEST(LevelsRender, PositiveAndNegativeReferences) {
  struct Case {
    const char* name;
    PreviewParams p;
    Rgb in;
    std::array<double, 3> want;
  };
  PreviewParams slide;
  slide.process = 2;
  slide.black = {0.1f, 0.1f, 0.1f};
  slide.white = {0.9f, 0.9f, 0.9f};
  slide.gamma = {1.0f, 2.0f, 1.0f};
  slide.crossover = {0.0f, 0.0f, 0.2f};
  PreviewParams slide_contrast = slide;
  slide_contrast.contrast = 2;
  PreviewParams negative;
  negative.process = 0;
  negative.black = {0.01f, 0.01f, 0.01f};
  negative.white = {1.0f, 1.0f, 1.0f};
  negative.correction = {2, 0, 0};
  PreviewParams coupled = negative;
  coupled.coupling = 0.5f;
  coupled.contrast = 1.5f;

  // Slide, contrast 1: v = (x - 0.1) / 0.8, bent by the crossover, to the
  // power 1 / gamma, then displayed.
  const auto slide_v = [](double x, double cross, double gamma) {
    double v = (x - 0.1) / 0.8;
    v = v + 4 * cross * v * (1 - v);
    return std::pow(v, 1 / gamma);
  };
  // Contrast is a power on the odds t / (1 - t), so 0.18 maps to itself at any contrast. t must
  // stay between 0 and 1, as the cases below do, because t = 1 divides by zero.
  const auto s_curve = [](double t, double contrast) {
    const double pivot = 0.18 / 0.82;
    const double o = pivot * std::pow(t / (1 - t) / pivot, contrast);
    return o / (1 + o);
  };
  // Negative: n = (log10 x + 2) / 2 over the span 2, coupled towards the
  // mean, moved by the correction over the span, through the print curve.
  const auto print = [](double n, double contrast) {
    const double raw = -1.4746 + contrast * (4 * (n - 1) + 1.4746);
    return std::pow(10.0, -4 / (1 + std::exp(-raw)));
  };
  // These come to 0.5, 0.651 and 0.349, with a mean of 0.5.
  const double n0[3] = {(std::log10(0.1) + 2) / 2, (std::log10(0.2) + 2) / 2, (std::log10(0.05) + 2) / 2};
  const double corr[3] = {2 * 0.015 / 2, 0, 0};
  const double mean = (n0[0] + n0[1] + n0[2]) / 3;
  // The correction is added after the coupling, so it is not halved with the distance to the mean:
  // channel 0 gives 0.5 + 0.015 = 0.515 and channel 1 gives 0.575.
  const auto coupled_n = [&](int i) { return n0[i] + 0.5 * (mean - n0[i]) + corr[i]; };

  const std::vector<Case> cases = {
      {"slide", slide, {0.5f, 0.5f, 0.5f}, {display(slide_v(0.5, 0, 1)), display(slide_v(0.5, 0, 2)),
                                             display(slide_v(0.5, 0.2, 1))}},
      {"slide with contrast 2", slide_contrast, {0.3f, 0.5f, 0.7f},
       {display(s_curve(slide_v(0.3, 0, 1), 2)), display(s_curve(slide_v(0.5, 0, 2), 2)),
        display(s_curve(slide_v(0.7, 0.2, 1), 2))}},
      {"negative", negative, {0.1f, 0.2f, 0.05f},
       {display(print(n0[0] + corr[0], 1)), display(print(n0[1], 1)), display(print(n0[2], 1))}},
      {"negative, coupled, contrast 1.5", coupled, {0.1f, 0.2f, 0.05f},
       {display(print(coupled_n(0), 1.5)), display(print(coupled_n(1), 1.5)), display(print(coupled_n(2), 1.5))}},
  };
  for (const Case& c : cases) {
    const Rgb got = render_pixel(nullptr, c.p, c.in, false);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 2e-5) << c.name << " channel " << i;
  }
}

TEST(NeutralPick, GreyPixelsGiveNoChange) {
  PreviewParams legacy = legacy_frame();
  LegacyRenderParams& l = legacy.legacy;
  // Equal settings in all channels give a grey pixel the same code in each, so there is no cast to
  // correct.
  l.ref = {0.8f, 0.8f, 0.8f};
  l.off = {100, 100, 100};
  l.gains = l.slope = {1000, 1000, 1000};
  l.goff = l.v = l.keys = {0, 0, 0};
  PreviewParams slide;
  slide.process = 2;
  PreviewParams negative;
  negative.black = {0.01f, 0.01f, 0.01f};
  // Starting away from 0 tells a correction that was kept from one that was reset.
  const Correction start{1, 1, 1, 3, 1.2f};
  for (const PreviewParams* p : {&legacy, &slide, &negative}) {
    Correction c = start;
    ASSERT_TRUE(pick_neutral_with(&T(), c, *p, 128, 128, 128));
    EXPECT_EQ(c.c, start.c);
    EXPECT_EQ(c.m, start.m);
    EXPECT_EQ(c.y, start.y);
    EXPECT_NEAR(c.d, start.d, 1e-3);
    EXPECT_EQ(c.contrast, start.contrast);
  }
}

// After the pick, the levels render of the picked pixel is grey.
TEST(NeutralPick, LevelsPickMakesThePixelGrey) {
  PreviewParams slide;
  slide.process = 2;
  slide.black = {0.05f, 0.04f, 0.06f};
  slide.white = {0.95f, 0.9f, 0.85f};
  PreviewParams off = slide;
  off.invert = false;
  PreviewParams negative;
  negative.black = {0.02f, 0.03f, 0.05f};
  negative.white = {0.9f, 0.8f, 0.7f};
  negative.gamma = {1.0f, 1.1f, 0.9f};
  negative.contrast = 1.3f;
  for (PreviewParams* p : {&slide, &off, &negative}) {
    Correction c;
    ASSERT_TRUE(pick_neutral_with(nullptr, c, *p, 150, 110, 90));
    // The pick only fills c. Its result has to be copied into the parameters, with d going to
    // correction_offset, before the render can show it.
    p->correction = {c.c, c.m, c.y};
    p->correction_offset = c.d;
    const Rgb out = render_pixel(nullptr, *p, {150 / 255.0f, 110 / 255.0f, 90 / 255.0f}, false);
    EXPECT_NEAR(out[0], out[1], 1e-4) << int(p->process) << p->invert;
    EXPECT_NEAR(out[1], out[2], 1e-4) << int(p->process) << p->invert;
  }
}

TEST(NeutralPick, LegacyStepsAndLimits) {
  const PreviewParams p = legacy_frame();
  // A red pixel: the Legacy pick moves c against m and y, by key steps of
  // trunc(-15 * 10000 / 4296) = -34 code units.
  Correction c;
  ASSERT_TRUE(pick_neutral_with(&T(), c, p, 200, 60, 60));
  EXPECT_NE(c.c, 0);
  // Starting from zeros, what c gains is taken from m and y together, so the sum stays at 0.
  EXPECT_NEAR(c.c + c.m + c.y, 0, 1e-4);

  // Results are clamped at 30 either way.
  Correction near_edge{29, -29, 0, 29, 1};
  ASSERT_TRUE(pick_neutral_with(nullptr, near_edge, PreviewParams{}, 250, 5, 5));
  for (const float v : {near_edge.c, near_edge.m, near_edge.y, near_edge.d}) {
    EXPECT_GE(v, -30);
    EXPECT_LE(v, 30);
  }
  const float moved[4] = {near_edge.c, near_edge.m, near_edge.y, near_edge.d};
  // At least one value must sit exactly on the limit, or the range checks would hold without any
  // clamping.
  EXPECT_TRUE(std::any_of(moved, moved + 4, [](float v) { return std::fabs(v) == 30; }));

  // No tables, or a key step of 0: false, and the correction is untouched.
  LegacyTables no_step = T();
  // One zero among the three steps is enough for a refusal. The change is made on a copy, since
  // the built-in tables are shared by the tests.
  no_step.keys.w1 = {15, 0, 15};
  const Correction start{1, 2, 3, 4, 1};
  // Unlike the render, which falls back to the levels without tables, the pick refuses a Legacy
  // frame.
  for (const LegacyTables* tables : {static_cast<const LegacyTables*>(nullptr), static_cast<const LegacyTables*>(&no_step)}) {
    Correction kept = start;
    EXPECT_FALSE(pick_neutral_with(tables, kept, p, 200, 60, 60));
    EXPECT_EQ(kept, start);
  }
}

TEST(RenderParams, FromDecisions) {
  RollDecisions roll;
  roll.reference = {65535.0, 32767.5, 0.0};
  roll.mapping_offset = {10, 20, 30};
  roll.gains = {738, 1024, 717};
  roll.hd_enabled = true;
  roll.hd_shift = -7;
  FrameDecisions frame;
  frame.slope = {1000, 1001, 1002};
  frame.offset = {-1, -2, -3};
  frame.v = {4, 5, 6};
  frame.a0 = 7;
  frame.g = 900;
  frame.aim = 450;
  const Correction correction{1, -2, 0.5f, 3, 1.5f};
  const LegacyRenderParams l = legacy_render_params(roll, &frame, correction, &T());
  EXPECT_EQ(l.ref, (Rgb{1.0f, 0.5f, 0.0f}));
  EXPECT_EQ(l.off, (Rgb{10, 20, 30}));
  EXPECT_EQ(l.slope, (Rgb{1000, 1001, 1002}));
  // The frame's g times the correction's contrast: 900 * 1.5.
  EXPECT_EQ(l.gk, 1350.0f);
  EXPECT_EQ(l.hd_on, 1);
  EXPECT_EQ(l.hd_shift, -7);
  // -(15 k + 8 * 3) * 10000 / 4296, truncated: k = 1, -2, 0.5.
  EXPECT_EQ(l.keys, (Rgb{-90, 13, -73}));
  EXPECT_EQ(correction_keys(Correction{}, &T()), (Rgb{0, 0, 0}));
  // Without frame decisions the result selects the levels, even though the roll has hd enabled.
  EXPECT_EQ(legacy_render_params(roll, nullptr, correction, &T()).hd_on, hd_no_legacy);
}

}  // namespace
}  // namespace ostrel::legacy::testing
