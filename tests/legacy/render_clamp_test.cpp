// Values past a frame's black and white points render as exactly 0 and 1
// on the levels, crossover and Legacy paths, through the direct render, the
// cached one and the frame renderer; and no 16-bit input makes the cached
// renderer give anything outside 0..1.
#include "legacy/frame_render.h"
#include "legacy/pixel_render_fast.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

// Levels without inversion: the master levels, then each channel's.
PreviewParams plain_levels() {
  PreviewParams p;
  p.invert = false;
  p.black = {0.20f, 0.25f, 0.30f};
  p.white = {0.60f, 0.70f, 0.80f};
  p.gamma = {1.3f, 0.8f, 1.0f};
  p.master_gamma = 1.2f;
  return p;
}

// A slide whose crossover bends each channel's middle both ways.
PreviewParams crossover_slide() {
  PreviewParams p;
  p.process = 2;
  p.black = {0.10f, 0.15f, 0.20f};
  p.white = {0.70f, 0.75f, 0.80f};
  p.gamma = {1.2f, 0.9f, 1.0f};
  p.crossover = {0.3f, -0.4f, 0.2f};
  return p;
}

// The built-in tables with a colour cube that reaches past both ends of
// 0..255 and output curves that are the identity, so a clamped cube value
// reads exactly 0 or 255.
const LegacyTables& identity_curve_tables() {
  // The tables are made on the first call and never deleted, so references and pointers to them
  // stay valid for the whole run.
  static const LegacyTables& tables = *[] {
    auto* t = new LegacyTables(overreaching_cube_tables());
    // Replaces curves under which a clamped value would not read as an end: with entry k at k / 2,
    // a cube value of 255 would give 127.5 instead of 255.
    for (auto& curve : t->colour.lut8)
      for (size_t k = 0; k < curve.size(); ++k) curve[k] = static_cast<float>(k);
    return t;
  }();
  return tables;
}

struct Beyond {
  std::string name;
  PreviewParams params;
  float input;  // every channel
  float want;   // every channel, exactly
};

std::vector<Beyond> beyond_the_points() {
  std::vector<Beyond> cases;
  // The lowest of these, 0.85, lies above the highest white point of both sets, 0.80, so all three
  // channels are past white. Neither set inverts, so bright input must stay at 1.
  for (float v : {0.85f, 0.95f, 1.0f}) {
    cases.push_back({"levels, past white", plain_levels(), v, 1.0f});
    cases.push_back({"crossover, past white", crossover_slide(), v, 1.0f});
  }
  // The highest of these, 0.09, lies under the lowest black point of both sets, 0.10 on the
  // slide's first channel, so all three channels are below black.
  for (float v : {0.0f, 0.05f, 0.09f}) {
    cases.push_back({"levels, below black", plain_levels(), v, 0.0f});
    cases.push_back({"crossover, below black", crossover_slide(), v, 0.0f});
  }
  return cases;
}

// Rounds to the nearest step, so 0.85 becomes 55705 (from 55704.75). The input must lie in 0..1,
// as the cast would wrap anything else.
uint16_t sixteen(float v) { return static_cast<uint16_t>(std::lround(v * 65535.0f)); }

TEST(RenderClamp, PastTheBlackAndWhitePointsIsExactlyZeroAndOne) {
  for (const Beyond& c : beyond_the_points()) {
    SCOPED_TRACE(c.name + ", input " + std::to_string(c.input));
    const uint16_t v = sixteen(c.input);
    // Goes back from the rounded 16-bit value instead of using c.input, so the direct render and
    // the cached one start from the same number.
    const float in = static_cast<float>(v) / 65535.0f;
    const Rgb direct = render_pixel(nullptr, c.params, {in, in, in}, false);
    const Rgb cached = PixelRenderer(c.params, nullptr).render16(v, v, v, false);
    for (size_t ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(direct[ch], c.want) << "direct, channel " << ch;
      EXPECT_EQ(cached[ch], c.want) << "cached, channel " << ch;
    }
    // A frame of that pixel, as the exporter renders it.
    const std::vector<uint16_t> pixels(3 * 4, v);
    // Twelve equal samples make a 2 by 2 image of three channels. Its output is 16-bit, so a
    // rendered 1 must be stored as 65535 and a rendered 0 as 0.
    auto image = render_frame_image(pixels, 2, 2, c.params, false);
    ASSERT_TRUE(image.ok()) << image.error().message;
    const uint16_t sample = c.want == 1.0f ? 65535 : 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(image->at<cv::Vec3w>(y, x), cv::Vec3w(sample, sample, sample));
  }
}

TEST(RenderClamp, TheLegacyPathPastEitherEndIsExactlyZeroAndOne) {
  const LegacyTables& t = identity_curve_tables();
  const PreviewParams params = legacy_frame();
  const PixelRenderer cached(params, &t);
  std::vector<uint16_t> grey(3 * 65536);
  // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
  // would never end.
  for (uint32_t v = 0; v < 65536; ++v) grey[3 * v] = grey[3 * v + 1] = grey[3 * v + 2] = static_cast<uint16_t>(v);
  std::vector<float> row(grey.size());
  // The whole row is rendered once up front; the loop below then checks it sample by sample beside
  // the direct and the single-pixel cached render.
  cached.render_row16(grey.data(), 65536, row.data(), false);
  bool dark = false, bright = false;
  for (uint32_t v = 0; v < 65536; ++v) {
    const float in = static_cast<float>(v) / 65535.0f;
    const Rgb direct = render_pixel(&t, params, {in, in, in}, false);
    const Rgb fast = cached.render16(uint16_t(v), uint16_t(v), uint16_t(v), false);
    for (int ch = 0; ch < 3; ++ch) {
      // The expected side is worked out apart from the three renders: the channel's curve value is
      // placed on the cube's ramp from -64 to 320 and left unclamped, which tells whether the
      // clamp has to act.
      const double cube = overreaching_cube_value(t, legacy_channel_step(t, params.legacy, ch, in));
      // Only values strictly between the ends are skipped. A cube value of exactly 0 or 255 is
      // still checked, since it too must render as 0 or 1.
      if (cube > 0.0 && cube < 255.0) continue;
      const float want = cube >= 255.0 ? 1.0f : 0.0f;
      (want == 1.0f ? bright : dark) = true;
      ASSERT_EQ(direct[ch], want) << "direct, value " << v << " channel " << ch << ", cube " << cube;
      ASSERT_EQ(fast[ch], want) << "cached, value " << v << " channel " << ch << ", cube " << cube;
      ASSERT_EQ(row[3 * v + ch], want) << "cached row, value " << v << " channel " << ch << ", cube " << cube;
    }
  }
  // Without this the test could pass having compared nothing, because a ramp that stayed inside
  // 0..255 would skip every value.
  EXPECT_TRUE(dark && bright) << "the inputs did not reach past both ends";
}

TEST(RenderClamp, EverySixteenBitInputRendersInsideZeroToOne) {
  PreviewParams negative;
  negative.black = {0.02f, 0.03f, 0.05f};
  negative.white = {0.6f, 0.5f, 0.4f};
  negative.gamma = {1.4f, 0.7f, 1.1f};
  negative.coupling = 0.4f;
  negative.crossover = {0.4f, -0.4f, 0.25f};
  negative.correction = {3, -4, 2};
  negative.contrast = 1.6f;
  negative.master_black = 0.1f;
  negative.master_white = 0.8f;
  PreviewParams uncoupled = negative;
  // Differs from the coupled set in this field alone, so both the coupled and the uncoupled way
  // through the levels are covered with the same points and curves.
  uncoupled.coupling = 0;
  PreviewParams slide = crossover_slide();
  slide.contrast = 1.5f;
  slide.correction = {-3, 2, 1};
  PreviewParams steep = plain_levels();
  // Gammas far to either side of 1, together with corrections of opposite sign, push the channels
  // hard towards both ends.
  steep.gamma = {0.2f, 5.0f, 1.0f};
  steep.correction = {-6, 0, 6};
  const struct Path {
    const char* name;
    PreviewParams params;
    const LegacyTables* tables;
    bool monochrome;
  } paths[] = {
      {"legacy, built-in tables", legacy_frame(), &builtin_tables(), false},
      {"legacy, past both ends of the cube", legacy_frame(), &identity_curve_tables(), false},
      {"negative levels, coupled", negative, nullptr, false},
      {"negative levels, monochrome", negative, nullptr, true},
      {"negative levels, uncoupled", uncoupled, nullptr, false},
      {"slide with crossover and contrast", slide, nullptr, false},
      {"levels without inversion", steep, nullptr, false},
  };
  std::vector<uint16_t> row(3 * 65536);
  // Each channel meets all 65536 values once, in rising, falling and scattered order; pixel 1 is
  // (1, 65534, 40503). The scattered order repeats nothing because 40503 is odd, and the largest
  // product, 65535 * 40503, still fits in 32 bits.
  for (uint32_t v = 0; v < 65536; ++v) {
    row[3 * v] = static_cast<uint16_t>(v);
    row[3 * v + 1] = static_cast<uint16_t>(65535u - v);
    row[3 * v + 2] = static_cast<uint16_t>((v * 40503u) & 0xffffu);
  }
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const PixelRenderer renderer(path.params, path.tables);
    std::vector<float> out(row.size());
    renderer.render_row16(row.data(), 65536, out.data(), path.monochrome);
    size_t outside = 0;
    float lowest = 1, highest = 0;
    for (const float x : out) {
      // Written as a negated range test so that a not-a-number counts as outside; x < 0 || x > 1
      // would let it through. The minimum and maximum below pass over a not-a-number, so the
      // printed range does not show one.
      if (!(x >= 0.0f && x <= 1.0f)) ++outside;
      lowest = std::min(lowest, x);
      highest = std::max(highest, x);
    }
    EXPECT_EQ(outside, 0u) << "values from " << lowest << " to " << highest;
  }
}

TEST(RenderClamp, AChannelBecomesAByteInsideZeroTo255) {
  // 0.5 / 255 must round up to 1, where truncation would give 0. 3.0 scales to 765, which must
  // stop at 255 and not wrap to 253, and a not-a-number has to give 0.
  const struct {
    float value;
    uint8_t byte;
  } cases[] = {{-0.5f, 0}, {0.0f, 0}, {0.5f / 255.0f, 1}, {1.0f, 255}, {1.0001f, 255}, {3.0f, 255}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(render_channel_byte(c.value), c.byte) << c.value;
}

}  // namespace
}  // namespace ostrel::legacy::testing
