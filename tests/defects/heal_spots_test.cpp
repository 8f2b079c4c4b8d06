/*
 * Checks that a spot, given as a centre and radius in pixels, paints the right mask pixels, and
 * that healing changes a three-channel picture only under its spots. The painting cases go through
 * a helper that turns the mask into a set of coordinates, so expected discs can be written out by
 * hand. The healing test then uses the painted disc as its reference for which pixels may change.
 */
#include "defects/heal_spots.h"

#include "support/log_capture.h"
#include "test_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace ostrel::defects {
namespace {

using Pixel = std::pair<size_t, size_t>;  // (column, row)

// Mask index i becomes column i % w and row i / w, so 210 at width 20 is (10, 10). A byte other
// than 0 or 255 fails the test.
std::set<Pixel> painted(const HealSpot& spot, size_t w = 20, size_t h = 20) {
  std::vector<uint8_t> mask(w * h, 0);
  paint_spot_disc(mask, w, h, spot);
  std::set<Pixel> out;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 255) out.insert({i % w, i / w});
    else EXPECT_EQ(mask[i], 0);
  }
  return out;
}

TEST(HealSpots, DiscsPaintThePixelsWhoseCentreLiesInside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    HealSpot spot;
    std::set<Pixel> expected;
  };
  // Pixel (10, 10) has its centre at (10.5, 10.5). A distance equal to the radius counts as
  // inside: radius 1 takes the edge neighbours at 1.0 but not the diagonals at 1.41. From a pixel
  // corner the four nearest centres lie 0.707 away, just within 0.71.
  const std::vector<Case> cases = {
      {"radius 0.3 is raised to 0.71: one pixel", {10.5f, 10.5f, 0.3f}, {{10, 10}}},
      {"radius 1: the centre and its edge neighbours", {10.5f, 10.5f, 1.0f},
       {{10, 10}, {9, 10}, {11, 10}, {10, 9}, {10, 11}}},
      {"a NaN radius counts as 0.71", {10.5f, 10.5f, nan}, {{10, 10}}},
      {"a centre on a pixel corner", {10.0f, 10.0f, 0.71f}, {{9, 9}, {10, 9}, {9, 10}, {10, 10}}},
      {"clipped at the picture's corner", {0.0f, 0.0f, 1.0f}, {{0, 0}}},
      {"a NaN centre paints nothing", {nan, 10.5f, 3.0f}, {}},
      {"a spot wholly outside paints nothing", {-5.0f, 30.0f, 2.0f}, {}},
      {"an infinite centre paints nothing", {std::numeric_limits<float>::infinity(), 5.0f, 2.0f}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(painted(c.spot), c.expected) << c.name;
}

TEST(HealSpots, AMaskOfTheWrongLengthIsLeftAlone) {
  // One byte short of the 400 that 20 × 20 needs.
  std::vector<uint8_t> mask(399, 0);
  ostrel::testing::LogCapture log;
  paint_spot_disc(mask, 20, 20, {5.0f, 5.0f, 3.0f});
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t m) { return m == 0; }));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(HealSpots, SpotsHealTheirDiscAndNothingElse) {
  const size_t w = 120, h = 90;
  const auto clean = testing::film_picture<uint8_t>(w, h, 3, 255.0f);
  auto pic = clean;
  std::vector<uint8_t> dirt(w * h, 0);
  testing::mark_disc(dirt, w, h, 60.0f, 45.0f, 3.0f);
  for (size_t i = 0; i < dirt.size(); ++i) {
    if (dirt[i]) std::fill_n(pic.begin() + static_cast<ptrdiff_t>(i * 3), 3, uint8_t{250});
  }
  const auto damaged = pic;
  // One pixel wider than the dirt, around the same centre.
  const std::vector<HealSpot> spots = {{60.0f, 45.0f, 4.0f}};
  heal_spots_by_patchfill(pic, w, h, spots);

  std::vector<uint8_t> disc(w * h, 0);
  paint_spot_disc(disc, w, h, spots[0]);
  double before = 0, after = 0;
  for (size_t i = 0; i < disc.size(); ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t k = i * 3 + c;
      if (!disc[i]) {
        // Compared with the damaged picture, since healing must leave these bytes as it received
        // them.
        ASSERT_EQ(pic[k], damaged[k]) << "pixel " << i << " lies outside every spot";
        continue;
      }
      before += std::abs(damaged[k] - clean[k]);
      after += std::abs(pic[k] - clean[k]);
    }
  }
  EXPECT_LT(after, before / 5);
}

TEST(HealSpots, NothingToHealLeavesThePictureAlone) {
  const size_t w = 30, h = 20;
  const auto clean = testing::film_picture<uint8_t>(w, h, 3, 255.0f);
  struct Case {
    const char* name;
    std::vector<HealSpot> spots;
    size_t length;
  };
  // The spots end short of the picture: -10 + 3 is left of column 0, 34 - 2 is past width 30, and
  // 40 - 5 is below height 20. The short picture has a spot inside it, so only its length can stop
  // the healing.
  for (const Case& c : {Case{"spots outside", {{-10.0f, 5.0f, 3.0f}, {31.0f + 3.0f, 5.0f, 2.0f}, {5.0f, 40.0f, 5.0f}}, w * h * 3},
                        Case{"no spots", {}, w * h * 3},
                        Case{"a picture one byte short", {{5.0f, 5.0f, 3.0f}}, w * h * 3 - 1}}) {
    SCOPED_TRACE(c.name);
    auto pic = clean;
    pic.resize(c.length);
    const auto before = pic;
    heal_spots_by_patchfill(pic, w, h, c.spots);
    EXPECT_EQ(pic, before);
  }
}

}  // namespace
}  // namespace ostrel::defects
