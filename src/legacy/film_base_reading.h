// The sentence that reports a roll's film base against the film's Zero,
// shown on the roll's card and printed by the command-line levels.
#pragma once

#include <array>
#include <string>

namespace ostrel::legacy {

struct FilmBaseReading {
  std::array<float, 3> reading{};  // the base as a fraction of the Zero, R, G, B
  std::array<bool, 3> clipped{};
  std::array<bool, 3> low{};
  std::array<bool, 3> high{};
};

// From the measured base (0..255) and its clip shares, against the Zero
// anchor (at least 1; NaN counts as 1): clipped at 253.5 or a clip share
// above 0.05, low below 0.9, high above 1.15 when not clipped.
FilmBaseReading check_film_base(const std::array<float, 3>& base, const std::array<float, 3>& clip, float anchor);

bool film_base_ok(const FilmBaseReading& reading);

// Empty when no flag is set.
std::string film_base_reading_text(const FilmBaseReading& reading);

}  // namespace ostrel::legacy
