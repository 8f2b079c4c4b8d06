// The fidelity fixture and its measurement: the model negative carries the
// scene as the film model says, the colour difference is the published
// CIEDE2000, and the Legacy chain renders the scene with the properties
// that hold whatever its constants: a grey wedge that falls step by step,
// a brightness that follows the exposure of each frame, and a one-frame
// roll with nothing measured that still shows its colours.
#include "fidelity_measure.h"
#include "legacy/builtin_tables.h"
#include "legacy/tables/loader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::testing {
namespace {

// The sample at the centre of a part of the scene of frame k.
std::array<double, 3> sample_at(const TestRollOptions& o, size_t k, const SceneRect& r) {
  const TestRoll roll = describe_test_roll(o);
  const auto x = static_cast<uint32_t>(roll.frames[k].x_start + (r.u0 + r.u1) / 2 * o.frame_width);
  const auto y = static_cast<uint32_t>((r.w0 + r.w1) / 2 * o.height);
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) out[static_cast<size_t>(c)] = test_roll_sample(o, x, y, c) / 257.0;
  return out;
}

TEST(FidelityFixture, SamplesAreTheBaseThroughTheFilm) {
  const TestRollOptions o = fidelity_roll_options();
  ASSERT_EQ(o.fidelity_stops, (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.0f, 0.5f, 1.0f}));
  const auto base = fidelity_base_transmission();
  struct Case {
    const char* what;
    size_t frame;
    SceneRect rect;
    double reflectance;
  };
  // Frames 0, 2 and 5 are exposed one stop under, metered and one stop over.
  const Case cases[] = {
      {"18 % patch, metered", 2, fidelity_grey18(), 0.18},
      {"18 % patch, one stop under", 0, fidelity_grey18(), 0.18},
      {"18 % patch, one stop over", 5, fidelity_grey18(), 0.18},
      {"brightest wedge step", 2, fidelity_wedge_step(0), fidelity_wedge_reflectance(0)},
      {"darkest wedge step", 2, fidelity_wedge_step(20), fidelity_wedge_reflectance(20)},
  };
  for (const Case& t : cases) {
    const auto got = sample_at(o, t.frame, t.rect);
    const double stops = o.fidelity_stops.at(t.frame);
    for (int c = 0; c < 3; ++c) {
      const double want =
          255.0 * base[static_cast<size_t>(c)] * std::pow(10.0, -fidelity_film_density(t.reflectance, stops, c));
      // Grain moves the density by at most 0.012: under 3 % of the value.
      EXPECT_NEAR(got[static_cast<size_t>(c)] / want, 1.0, 0.03) << t.what << ", channel " << c;
    }
  }
  // Between the frames lies clear base: the orange mask alone.
  const TestRoll roll = describe_test_roll(o);
  const uint32_t gap_x = (roll.frames[0].x_end + roll.frames[1].x_start) / 2;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(test_roll_sample(o, gap_x, o.height / 2, c) / 257.0 / (255.0 * base[static_cast<size_t>(c)]), 1.0,
                0.03);
}

TEST(FidelityFixture, FilmHasToeLayerSlopesAndShoulder) {
  // On the straight line a stop more exposure adds the layer's slope times
  // log10(2); each layer has a slope of its own.
  std::array<double, 3> slope{};
  for (int c = 0; c < 3; ++c) {
    slope[static_cast<size_t>(c)] =
        (fidelity_film_density(0.18, 1.0, c) - fidelity_film_density(0.18, 0.0, c)) / std::log10(2.0);
  }
  EXPECT_LT(slope[0], slope[1]);
  EXPECT_LT(slope[1], slope[2]);
  for (int c = 0; c < 3; ++c) {
    // The toe: far below the metered grey the film hardly answers.
    const double toe = fidelity_film_density(0.18, -8.0, c) - fidelity_film_density(0.18, -9.0, c);
    EXPECT_LT(toe, 0.2 * slope[static_cast<size_t>(c)] * std::log10(2.0)) << c;
    // The shoulder: far above it the film saturates softly.
    const double shoulder = fidelity_film_density(0.9, 8.0, c) - fidelity_film_density(0.9, 7.0, c);
    EXPECT_LT(shoulder, 0.5 * slope[static_cast<size_t>(c)] * std::log10(2.0)) << c;
    EXPECT_GT(shoulder, 0.0) << c;
  }
}

TEST(FidelityMeasure, ColourDifferenceIsCiede2000) {
  // Pairs from the published CIEDE2000 test data.
  struct Pair {
    Lab a, b;
    double de;
  };
  const Pair pairs[] = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
      {{50, 2.8361, -74.0200}, {50, 0, -82.7485}, 3.4412},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.5, 0}, {58, 24, 15}, 19.4535},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
  };
  for (const Pair& p : pairs) {
    EXPECT_NEAR(delta_e2000(p.a, p.b), p.de, 1e-4);
    EXPECT_NEAR(delta_e2000(p.b, p.a), p.de, 1e-4);
  }
  const Lab white = lab_of_linear({1, 1, 1});
  EXPECT_NEAR(white[0], 100.0, 0.01);
  EXPECT_NEAR(std::hypot(white[1], white[2]), 0.0, 0.01);
  EXPECT_NEAR(lab_of_linear({0.18, 0.18, 0.18})[0], 49.5, 0.1);
}

class LegacyFidelity : public ::testing::Test {
 protected:
  static RollFidelity measure(const TestRollOptions& options) {
    const auto tables = legacy::tables_from_builtin(legacy::load_builtin_legacy_tables());
    EXPECT_TRUE(tables.ok()) << tables.error().chain();
    const auto roll = make_test_roll(options);
    EXPECT_TRUE(roll.ok()) << roll.error().message;
    if (!tables.ok() || !roll.ok()) return {};
    auto figures = measure_fidelity(*roll, *tables);
    EXPECT_TRUE(figures.ok()) << figures.error().message;
    return figures.ok() ? std::move(*figures) : RollFidelity{};
  }
};

// Each step of the wedge is darker than the one before it, and the wedge
// spans nearly the whole range from white to black.
void expect_wedge_falls(const FrameFidelity& f, const std::string& what) {
  for (size_t k = 1; k < fidelity_wedge_steps; ++k)
    EXPECT_LT(f.wedge[k][0], f.wedge[k - 1][0] + 0.05) << what << ", step " << k;
  EXPECT_GT(f.wedge.front()[0] - f.wedge.back()[0], 80.0) << what;
}

TEST_F(LegacyFidelity, BrightnessFollowsEachFramesExposure) {
  const RollFidelity figures = measure(fidelity_roll_options());
  ASSERT_EQ(figures.frames.size(), 6u);
  // From one stop under to one stop over, the 18 % patch prints alike.
  double lo = 100, hi = 0;
  for (const FrameFidelity& f : figures.frames) {
    lo = std::min(lo, f.grey18_l);
    hi = std::max(hi, f.grey18_l);
    expect_wedge_falls(f, fidelity_report(figures));
  }
  EXPECT_LT(hi - lo, 3.0) << fidelity_report(figures);
  EXPECT_EQ(figures.decisions.base_path, "gaps (FilmAnl 1 % point, middle half, no window; 49 columns)");
}

TEST_F(LegacyFidelity, OneFrameWithNothingMeasuredKeepsItsColours) {
  const RollFidelity figures = measure(fidelity_unmeasured_options());
  ASSERT_EQ(figures.frames.size(), 1u);
  // No gap and no stored base: the density reference is the Zero anchor and
  // the base codes are the mapping anchor.
  EXPECT_EQ(figures.decisions.base_path, "mapping anchor (no gaps)");
  const FrameFidelity& f = figures.frames[0];
  expect_wedge_falls(f, fidelity_report(figures));
  // The picture is not one colour: its colour patches spread about their
  // mean hue at least half as far as the scene's do.
  auto spread = [](auto lab_of) {
    double a = 0, b = 0;
    for (size_t k = 0; k < fidelity_patch_count; ++k) {
      a += lab_of(k)[1] / fidelity_patch_count;
      b += lab_of(k)[2] / fidelity_patch_count;
    }
    double s = 0;
    for (size_t k = 0; k < fidelity_patch_count; ++k) s += std::hypot(lab_of(k)[1] - a, lab_of(k)[2] - b);
    return s / fidelity_patch_count;
  };
  const double rendered = spread([&](size_t k) { return f.patches[k]; });
  const double scene = spread([](size_t k) { return fidelity_patch_lab(k); });
  EXPECT_GT(rendered, 0.5 * scene) << fidelity_report(figures);
}

}  // namespace
}  // namespace ostrel::testing
