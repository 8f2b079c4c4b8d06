// The film-base check against the film's Zero and its sentence.
#include "legacy/film_base_reading.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::legacy {
namespace {

TEST(FilmBaseReading, FlagsAndSentence) {
  struct Case {
    const char* name;
    std::array<float, 3> base;
    // A share of exactly 0.05 still passes; 0.06 makes the channel read as clipped.
    std::array<float, 3> clip;
    float anchor;
    const char* text;  // empty: the check passes
  };
  // Percentages are the base over the anchor: 190.08 / 216 gives 88 %. Exactly 90 % and 115 %
  // pass. A value of 253.5 counts as clipped even where its ratio to 240 is within bounds, and
  // only a clipped channel adds the words about shadow detail. Without the lower limit of 1, an
  // anchor of 0.2 would turn a base of 1 into 500 %.
  const Case cases[] = {
      {"equal", {216, 216, 216}, {0, 0, 0}, 216, ""},
      {"bounds raise no flag", {90, 115, 100}, {0.05f, 0, 0}, 100, ""},
      {"clipped blue", {216, 190.08f, 254}, {0, 0, 0}, 216,
       "Film base reads R 100%  G 88%  B clipped of this film's Zero. Re-Zero on this roll (a clipped channel has "
       "lost its shadow detail)"},
      {"only low", {216, 216, 150}, {0, 0, 0}, 216,
       "Film base reads R 100%  G 100%  B 69% of this film's Zero. Re-Zero on this roll"},
      {"253.5 clips whatever the ratio", {253.5f, 240, 240}, {0, 0, 0}, 240,
       "Film base reads R clipped  G 100%  B 100% of this film's Zero. Re-Zero on this roll (a clipped channel has "
       "lost its shadow detail)"},
      {"clip share above 0.05", {200, 200, 200}, {0, 0.06f, 0}, 200,
       "Film base reads R 100%  G clipped  B 100% of this film's Zero. Re-Zero on this roll (a clipped channel has "
       "lost its shadow detail)"},
      {"anchor 2: high above 2.3", {2.3f, 2.31f, 2.2f}, {0, 0, 0}, 2,
       "Film base reads R 115%  G 116%  B 110% of this film's Zero. Re-Zero on this roll"},
      {"anchor below 1 counts as 1", {1.0f, 1.0f, 1.0f}, {0, 0, 0}, 0.2f, ""},
      {"NaN anchor counts as 1", {1.0f, 1.0f, 1.0f}, {0, 0, 0}, NAN, ""},
  };
  for (const Case& c : cases) {
    const FilmBaseReading r = check_film_base(c.base, c.clip, c.anchor);
    EXPECT_EQ(film_base_ok(r), std::string(c.text).empty()) << c.name;
    EXPECT_EQ(film_base_reading_text(r), c.text) << c.name;
  }
  // The sentence gives percentages but not which channel raised the flag, so the flags are read
  // directly: 2.3 / 2 is on the bound and passes, 2.31 / 2 is above it.
  const FilmBaseReading high = check_film_base({2.3f, 2.31f, 2.2f}, {0, 0, 0}, 2);
  EXPECT_EQ(high.high, (std::array<bool, 3>{false, true, false}));
}

}  // namespace
}  // namespace ostrel::legacy
