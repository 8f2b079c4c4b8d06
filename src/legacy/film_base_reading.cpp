/*
 * Divides each channel of a roll's measured film base by the film's Zero anchor, flags the
 * channels that are out of bounds, and turns the flags into one sentence for the user.
 */
#include "legacy/film_base_reading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {

FilmBaseReading check_film_base(const std::array<float, 3>& base, const std::array<float, 3>& clip, float anchor) {
  // NaN is tested first because std::max(NaN, 1.0f) would return the NaN; the floor of 1 keeps the
  // division below from meeting zero.
  const float a = std::isnan(anchor) ? 1.0f : std::max(anchor, 1.0f);
  FilmBaseReading r;
  for (int c = 0; c < 3; ++c) {
    r.reading[c] = base[c] / a;
    r.clipped[c] = base[c] >= 253.5f || clip[c] > 0.05f;
    r.low[c] = r.reading[c] < 0.9f;
    // A base of 254 over an anchor of 200 reads 1.27 but is flagged only as clipped.
    r.high[c] = !r.clipped[c] && r.reading[c] > 1.15f;
  }
  return r;
}

bool film_base_ok(const FilmBaseReading& r) {
  for (int c = 0; c < 3; ++c)
    if (r.clipped[c] || r.low[c] || r.high[c]) return false;
  return true;
}

std::string film_base_reading_text(const FilmBaseReading& r) {
  if (film_base_ok(r)) return {};
  static constexpr const char* labels[3] = {"R", "G", "B"};
  std::string parts;
  bool any_clipped = false;
  for (int c = 0; c < 3; ++c) {
    if (c > 0) parts += "  ";
    // Clipped wins over the percentage, even when the channel is also low.
    if (r.clipped[c]) {
      parts += fmt::format("{} clipped", labels[c]);
      any_clipped = true;
    } else {
      parts += fmt::format("{} {:.0f}%", labels[c], r.reading[c] * 100.0f);
    }
  }
  std::string text = fmt::format("Film base reads {} of this film's Zero. Re-Zero on this roll", parts);
  if (any_clipped) text += " (a clipped channel has lost its shadow detail)";
  return text;
}

}  // namespace ostrel::legacy
