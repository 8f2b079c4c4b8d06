// The cached renderer gives the same bits as the direct render for every
// 16-bit value of every channel, on each path.
#include "legacy/pixel_render_fast.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

struct Path {
  std::string name;
  PreviewParams params;
  bool monochrome;
};

std::vector<Path> paths() {
  PreviewParams legacy = legacy_frame();
  PreviewParams legacy_hd_off = legacy;
  legacy_hd_off.legacy.hd_on = 0;
  legacy_hd_off.legacy.grad = 9;  // past the last gradation row
  PreviewParams negative;
  negative.black = {0.02f, 0.03f, 0.05f};
  negative.white = {0.9f, 0.8f, 0.7f};
  negative.gamma = {1.0f, 1.1f, 0.9f};
  negative.coupling = 0.3f;
  negative.crossover = {0.1f, -0.1f, 0.0f};
  negative.correction = {1, -2, 0.5f};
  negative.correction_offset = 2;
  negative.contrast = 1.2f;
  negative.master_gamma = 1.1f;
  PreviewParams uncoupled = negative;
  uncoupled.coupling = 0;
  PreviewParams slide = negative;
  slide.process = 3;
  PreviewParams off = negative;
  off.invert = false;
  return {{"legacy, hd on", legacy, false},       {"legacy, hd off", legacy_hd_off, false},
          {"negative levels", negative, false},   {"negative levels, monochrome", negative, true},
          {"negative levels, uncoupled", uncoupled, true},
          {"slide levels", slide, true},          {"invert off", off, false}};
}

TEST(PixelRenderer, BitIdenticalOverEverySixteenBitValue) {
  // Every value on every channel, in three different orders, one pixel at
  // a time and as one row.
  std::vector<uint16_t> row(3 * 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    row[3 * v] = static_cast<uint16_t>(v);
    row[3 * v + 1] = static_cast<uint16_t>((v * 40503u) & 0xffffu);
    row[3 * v + 2] = static_cast<uint16_t>(65535u - v);
  }
  for (const Path& path : paths()) {
    const PixelRenderer renderer(path.params, &builtin_tables());
    std::vector<float> rendered(row.size());
    renderer.render_row16(row.data(), 65536, rendered.data(), path.monochrome);
    size_t differing = 0;
    const auto compare = [&](const char* how, uint32_t v, size_t c, float got, float direct) {
      if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(direct) && differing++ < 5)
        ADD_FAILURE() << path.name << ", " << how << ": value " << v << " channel " << c << ": " << got
                      << " against " << direct;
    };
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint16_t r = row[3 * v], g = row[3 * v + 1], b = row[3 * v + 2];
      const Rgb cached = renderer.render16(r, g, b, path.monochrome);
      const Rgb direct = render_pixel(&builtin_tables(), path.params,
                                      {static_cast<float>(r) / 65535.0f, static_cast<float>(g) / 65535.0f,
                                       static_cast<float>(b) / 65535.0f},
                                      path.monochrome);
      for (size_t c = 0; c < 3; ++c) {
        compare("pixel", v, c, cached[c], direct[c]);
        compare("row", v, c, rendered[3 * v + c], direct[c]);
      }
    }
    EXPECT_EQ(differing, 0u) << path.name;
  }
}

TEST(PixelRenderer, RowsGiveThePixelsResults) {
  // 1,000 pixels: runs of 64 and a shorter last one.
  std::vector<uint16_t> row(3 * 1000);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint16_t>((i * 2654435761u) >> 8);
  for (const Path& path : paths()) {
    const PixelRenderer renderer(path.params, &builtin_tables());
    std::vector<float> out(row.size(), -1.0f);
    renderer.render_row16(row.data(), 1000, out.data(), path.monochrome);
    for (size_t i = 0; i < 1000; ++i) {
      const Rgb px = renderer.render16(row[3 * i], row[3 * i + 1], row[3 * i + 2], path.monochrome);
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[3 * i + c]), std::bit_cast<uint32_t>(px[c])) << path.name << " " << i;
    }
  }
}

// A coupled negative worked through in double precision, step by step as
// the levels conversion reads: log densities over the log span, coupling
// towards the mean, crossover and correction, the print curve, 1/2.2,
// monochrome, then the master levels.
Rgb coupled_negative_in_double(const PreviewParams& p, const std::array<uint16_t, 3>& px, bool monochrome) {
  const auto lg = [](double x) { return x <= 1e-6 ? -6.0 : std::log10(x); };
  std::array<double, 3> n{}, span{}, u{};
  for (size_t i = 0; i < 3; ++i) {
    span[i] = std::max(lg(p.white[i]) - lg(p.black[i]), 0.001);
    n[i] = std::min((lg(px[i] / 65535.0) - lg(p.black[i])) / span[i], 1.0);
  }
  const double mean = (n[0] + n[1] + n[2]) / 3;
  for (size_t i = 0; i < 3; ++i) {
    double v = n[i] + p.coupling * (mean - n[i]);
    const double q = std::clamp(v, 0.0, 1.0);
    v += 4 * p.crossover[i] * q * (1 - q) + (p.correction[i] + p.correction_offset) * 0.015 / span[i];
    const double raw = -1.4746 + p.contrast * (4 * p.gamma[i] * (v - 1) + 1.4746);
    const double density = 4 / (1 + std::exp(-raw));
    u[i] = std::pow(std::pow(10.0, -density), 1 / 2.2);
  }
  if (monochrome) u.fill(0.2126 * u[0] + 0.7152 * u[1] + 0.0722 * u[2]);
  Rgb out;
  for (size_t i = 0; i < 3; ++i) {
    const double v = std::clamp((u[i] - p.master_black) / (p.master_white - p.master_black), 0.0, 1.0);
    out[i] = static_cast<float>(std::pow(v, 1 / static_cast<double>(p.master_gamma)));
  }
  return out;
}

TEST(PixelRenderer, CoupledNegativeRowsAgreeWithDoublePrecision) {
  // The float render keeps within a fifth of a 16-bit level of the
  // double-precision chain on every sample of a frame-like spread of
  // values, including the darkest and brightest.
  PreviewParams p = paths()[2].params;  // coupled, with contrast and a master gamma
  std::vector<uint16_t> row(3 * 20000);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint16_t>((i * 2654435761u) >> 11);
  row[0] = row[1] = row[2] = 0;
  row[3] = row[4] = row[5] = 65535;
  for (const bool monochrome : {false, true}) {
    const PixelRenderer renderer(p, &builtin_tables());
    std::vector<float> out(row.size());
    renderer.render_row16(row.data(), row.size() / 3, out.data(), monochrome);
    float worst = 0;
    for (size_t i = 0; i < row.size() / 3; ++i) {
      const Rgb want = coupled_negative_in_double(p, {row[3 * i], row[3 * i + 1], row[3 * i + 2]}, monochrome);
      for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out[3 * i + c] - want[c]));
    }
    EXPECT_LT(worst, 0.2f / 65535.0f) << "monochrome " << monochrome;
  }
}

// The cached renderer holds a cube value past either end of 0..255 to it
// before reading the output curves, pixel by pixel and in rows, as the
// direct render does.
TEST(PixelRenderer, CubeValuesPastTheEndsAreHeldToTheOutputCurves) {
  const LegacyTables t = overreaching_cube_tables();
  const PreviewParams p = legacy_frame();
  const PixelRenderer renderer(p, &t);
  std::vector<uint16_t> row;
  for (uint32_t v = 0; v < 65536; v += 97)
    row.insert(row.end(), {static_cast<uint16_t>(v), static_cast<uint16_t>(65535 - v),
                           static_cast<uint16_t>((v * 40503u) & 0xffffu)});
  row.insert(row.end(), {0, 65535, 0});
  const size_t count = row.size() / 3;
  std::vector<float> rendered(row.size());
  renderer.render_row16(row.data(), count, rendered.data(), false);
  bool below = false, above = false;
  for (size_t i = 0; i < count; ++i) {
    const Rgb px = renderer.render16(row[3 * i], row[3 * i + 1], row[3 * i + 2], false);
    for (size_t c = 0; c < 3; ++c) {
      const double s =
          legacy_channel_step(t, p.legacy, static_cast<int>(c), static_cast<float>(row[3 * i + c]) / 65535.0f);
      below = below || overreaching_cube_value(t, s) < 0.0;
      above = above || overreaching_cube_value(t, s) > 255.0;
      const double want = overreaching_cube_output(t, c, s);
      ASSERT_NEAR(px[c], want, 1e-5) << "pixel " << i << " channel " << c;
      ASSERT_NEAR(rendered[3 * i + c], want, 1e-5) << "row, pixel " << i << " channel " << c;
    }
  }
  EXPECT_TRUE(below && above) << "the inputs reach both ends of the cube";
}

TEST(PixelRenderer, WithoutTablesRendersLevels) {
  PreviewParams p = paths()[0].params;  // Legacy decisions, but no tables
  const PixelRenderer renderer(p, nullptr);
  const Rgb direct = render_pixel(nullptr, p, {0.5f, 0.25f, 0.125f}, false);
  const Rgb cached = renderer.render16(32768, 16384, 8192, false);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(cached[c], direct[c], 1e-4);
}

}  // namespace
}  // namespace ostrel::legacy::testing
