// The cached renderer gives the same bits as the direct render for every
// 16-bit value of every channel, on each path.
#include "legacy/pixel_renderer.h"

#include "render_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::legacy::testing {
namespace {

// Renders pixels through PixelRenderer and through render_pixel with the same parameters and
// compares the floats by their bits. Each named path pairs a set of parameters with a monochrome
// flag, and the first two tests build one renderer per path. The first holds single pixels and a
// whole row to the direct render; the second holds a shorter row, whose length is no multiple of
// 64, to the single pixels. The last one covers a renderer made without tables.
struct Path {
  std::string name;
  PreviewParams params;
  bool monochrome;
};

// The levels paths are copies of one negative with every setting moved, so a change to it reaches
// all of them. The first entry must stay a Legacy one, because the test without tables takes it by
// index.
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
  // Coupling draws each channel towards the mean of the three; at 0 that dependence on the other
  // channels is gone.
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
  // 40503 is odd, so multiplying by it modulo 65536 only reorders the values and the second
  // channel still meets each one once. v = 1 gives the pixel (1, 40503, 65534).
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
      // Comparing bits also tells 0 from -0. The count rises only on a mismatch, and it goes on
      // after the five that are reported.
      if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(direct) && differing++ < 5)
        ADD_FAILURE() << path.name << ", " << how << ": value " << v << " channel " << c << ": " << got
                      << " against " << direct;
    };
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint16_t r = row[3 * v], g = row[3 * v + 1], b = row[3 * v + 2];
      const Rgb cached = renderer.render16(r, g, b, path.monochrome);
      // The direct render must get each value as this float division by 65535; another way of
      // scaling could change the last bit.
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

// 1,000 is 15 runs of 64 and one of 40.
TEST(PixelRenderer, RowsGiveThePixelsResults) {
  // 1,000 pixels: runs of 64 and a shorter last one.
  std::vector<uint16_t> row(3 * 1000);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint16_t>((i * 2654435761u) >> 8);
  for (const Path& path : paths()) {
    const PixelRenderer renderer(path.params, &builtin_tables());
    // Filled with -1 so that a sample the row call skipped shows up as a mismatch.
    std::vector<float> out(row.size(), -1.0f);
    renderer.render_row16(row.data(), 1000, out.data(), path.monochrome);
    for (size_t i = 0; i < 1000; ++i) {
      const Rgb px = renderer.render16(row[3 * i], row[3 * i + 1], row[3 * i + 2], path.monochrome);
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(std::bit_cast<uint32_t>(out[3 * i + c]), std::bit_cast<uint32_t>(px[c])) << path.name << " " << i;
    }
  }
}

TEST(PixelRenderer, WithoutTablesRendersLevels) {
  PreviewParams p = paths()[0].params;  // Legacy decisions, but no tables
  const PixelRenderer renderer(p, nullptr);
  const Rgb direct = render_pixel(nullptr, p, {0.5f, 0.25f, 0.125f}, false);
  // 32768 / 65535 is 0.5000076 and not 0.5, so the inputs differ slightly from the direct ones and
  // the results are compared within a tolerance.
  const Rgb cached = renderer.render16(32768, 16384, 8192, false);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(cached[c], direct[c], 1e-4);
}

}  // namespace
}  // namespace ostrel::legacy::testing
