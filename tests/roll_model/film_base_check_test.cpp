// The film-base check: how the base measured in a roll's gaps compares
// with the black point of the film's Zero.
#include "roll_model/film_base_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

// These tests compare a measured film base, channel by channel, with the black point worked out
// from the scan's record. The helper builds a base from three levels and the clipped share of each
// channel; check_film_base then gives a ratio and the clipped, low and high marks, or nothing at
// all for a slide film.
legacy::RollBase base_of(float r, float g, float b, float clip_r = 0, float clip_g = 0, float clip_b = 0) {
  legacy::RollBase base;
  base.gaps = 3;
  base.base = {r, g, b};
  base.clip = {clip_r, clip_g, clip_b};
  return base;
}

TEST(FilmBaseCheck, ReadsTheBaseAgainstTheBlackPoint) {
  ScanMeta scan;
  scan.pedestal = 0.2f;
  EXPECT_NEAR(film_base_black_point(scan), 179.0f, 1e-3f) << "(230/255 - 0.2) x 255";

  struct Case {
    const char* name;
    legacy::RollBase base;
    bool clipped, low, high;
  };
  // With the black point at 179, a base of 210 has ratio 1.17 and reads high, and 160 has 0.89 and
  // reads low. Clipping overrides high, since a cut-off level says nothing sure about the base. A
  // share of exactly 5 % does not yet count.
  const Case cases[] = {
      {"210 reads high", base_of(210, 179, 179), false, false, true},
      {"160 reads low", base_of(160, 179, 179), false, true, false},
      {"253.5 is always clipped, never high", base_of(253.5f, 179, 179), true, false, false},
      {"210 with 6 % of its cells clipped", base_of(210, 179, 179, 0.06f), true, false, false},
      {"210 with 5 % of its cells clipped is not", base_of(210, 179, 179, 0.05f), false, false, true},
      {"179 is neither", base_of(179, 179, 179), false, false, false},
  };
  for (const Case& c : cases) {
    const std::optional<FilmBaseCheck> check = check_film_base(c.base, scan, std::nullopt);
    ASSERT_TRUE(check) << c.name;
    EXPECT_NEAR(check->ratio[0], c.base.base[0] / 179.0f, 1e-4f) << c.name;
    EXPECT_EQ(check->clipped[0], c.clipped) << c.name;
    EXPECT_EQ(check->low[0], c.low) << c.name;
    EXPECT_EQ(check->high[0], c.high) << c.name;
    EXPECT_FALSE(check->low[1] || check->high[1] || check->clipped[1]) << c.name << ": green untouched";
  }
}

TEST(FilmBaseCheck, TheBlackPointFollowsTheRecord) {
  struct Case {
    const char* name;
    std::optional<float> base_level;
    float pedestal;
    float black_point;
  };
  // The level is (base level - pedestal) x 255: 0.8 less 0.1 gives 178.5. 1.5 would give 382.5 and
  // is held to 254.
  const Case cases[] = {
      {"a recorded base level", 0.8f, 0.1f, 178.5f},
      {"held to 254 at most", 1.5f, 0.0f, 254.0f},
      {"held to 2 at least", 0.0f, 0.5f, 2.0f},
      {"not a number is 1", std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    ScanMeta scan;
    scan.base_level = c.base_level;
    scan.pedestal = c.pedestal;
    EXPECT_NEAR(film_base_black_point(scan), c.black_point, 1e-3f) << c.name;
  }
}

TEST(FilmBaseCheck, SlideFilmsHaveNoCheck) {
  for (const FilmProcess process : {FilmProcess::e6, FilmProcess::bw_reversal}) {
    FilmSnapshot film;
    film.process = process;
    EXPECT_FALSE(check_film_base(base_of(200, 200, 200), ScanMeta{}, film));
  }
  // The same base with a colour negative is checked, so the process alone caused the refusals
  // above.
  FilmSnapshot negative;
  negative.process = FilmProcess::c41;
  EXPECT_TRUE(check_film_base(base_of(200, 200, 200), ScanMeta{}, negative));
}

}  // namespace
}  // namespace ostrel::gui
