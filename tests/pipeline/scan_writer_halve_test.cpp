/*
 * Checks halve_tile, which reduces a 512 x 512 tile of three interleaved 16-bit channels to 256 x
 * 256, against results found independently of it. Sources come from tile_of, which fills a tile
 * from a function of column, row and channel; the expected values come from a slow
 * double-precision sum or follow from the input's shape.
 */
#include "pipeline/scan_file/scan_writer_halve.h"

#include "pipeline/scan_file/scan_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace ostrel::pipeline {
namespace {

TEST(HalveTile, Lanczos3KernelValues) {
  // At 0.5 the kernel is 3 sin(pi/2) sin(pi/6) / (pi^2 / 4) = 6 / pi^2, about 0.61.
  const std::pair<double, double> cases[] = {
      {0.0, 1.0}, {1.0, 0.0}, {-2.0, 0.0}, {3.0, 0.0}, {-3.5, 0.0}, {0.5, 6.0 / (std::numbers::pi * std::numbers::pi)},
  };
  for (auto [x, expected] : cases) EXPECT_NEAR(lanczos3(x), expected, 1e-12) << x;
}

std::vector<uint16_t> tile_of(const std::function<uint16_t(int x, int y, int c)>& f) {
  std::vector<uint16_t> t(TILE_SAMPLES);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x)
      for (int c = 0; c < 3; ++c) t[(static_cast<size_t>(y) * 512 + x) * 3 + c] = f(x, y, c);
  return t;
}

// A plain double-precision reference of the same reduction at one output pixel.
double reference(const std::vector<uint16_t>& t, int ox, int oy, int c) {
  auto kernel = [](double d) {  // Lanczos3 stretched by 2
    const double x = d / 2.0;
    if (x == 0) return 1.0;
    if (std::abs(x) >= 3) return 0.0;
    return 3 * std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * x / 3) /
           (std::numbers::pi * std::numbers::pi * x * x);
  };
  double sum = 0, weights = 0;
  for (int y = 0; y < 512; ++y) {
    // Output row oy covers source rows 2 oy and 2 oy + 1, so its centre is at 2 oy + 1, while
    // source row y has its centre at y + 0.5. For oy = 77 the centre is 155 and rows 149 to 160
    // have weight.
    const double wy = kernel(y + 0.5 - (2 * oy + 1));
    if (wy == 0) continue;
    for (int x = 0; x < 512; ++x) {
      const double w = wy * kernel(x + 0.5 - (2 * ox + 1));
      sum += w * t[(static_cast<size_t>(y) * 512 + x) * 3 + c];
      weights += w;
    }
  }
  // Near an edge part of the kernel falls outside the tile; dividing by the weights actually used
  // keeps the brightness.
  return sum / weights;
}

TEST(HalveTile, MatchesAScalarReference) {
  const auto t = tile_of([](int x, int y, int c) {
    // Values stay between 10000 and 51800, so the cast never wraps.
    return static_cast<uint16_t>(30000 + 20000 * std::sin(x * 0.07 + c) * std::cos(y * 0.05) + (x * y % 7) * 300);
  });
  const auto half = halve_tile(t).value();
  ASSERT_EQ(half.size(), size_t{256} * 256 * 3);
  for (int oy : {0, 1, 2, 77, 128, 254, 255})
    for (int ox : {0, 3, 100, 200, 255})
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(half[(static_cast<size_t>(oy) * 256 + ox) * 3 + c], reference(t, ox, oy, c), 1.0)
            << ox << "," << oy << "," << c;
}

TEST(HalveTile, FlatTilesStayFlat) {
  for (uint16_t v : {uint16_t{0}, uint16_t{1234}, uint16_t{65535}}) {
    const auto half = halve_tile(tile_of([v](int, int, int) { return v; })).value();
    for (uint16_t s : half) ASSERT_EQ(s, v);
  }
}

// Stripes at the source's Nyquist frequency cannot be shown at half size; a
// reducing filter turns them into their mean instead of aliasing them.
TEST(HalveTile, FineStripesBecomeTheirMean) {
  const auto half = halve_tile(tile_of([](int x, int, int) { return static_cast<uint16_t>(x % 2 ? 60000 : 0); })).value();
  // The outermost columns are left out: there the cut kernel no longer weighs even and odd columns
  // alike.
  for (int oy = 0; oy < 256; oy += 15)
    for (int ox = 8; ox < 248; ++ox) ASSERT_NEAR(half[(static_cast<size_t>(oy) * 256 + ox) * 3], 30000, 300) << ox;
}

TEST(HalveTile, RefusesAShortSource) {
  std::vector<uint16_t> short_tile(TILE_SAMPLES - 1);
  auto r = halve_tile(short_tile);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(r.error().message.rfind("fir source: ", 0), 0u);
}

}  // namespace
}  // namespace ostrel::pipeline
