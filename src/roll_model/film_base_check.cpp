/*
 * Divides each channel's measured film base median by one black point derived from the scan, and
 * flags the channels that are clipped, low or high.
 */
#include "roll_model/film_base_check.h"

#include "roll_model/frame_levels.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

float film_base_black_point(const ScanMeta& scan) {
  const float bp = fixed_black_point(scan);
  // NaN is tested first because std::max would hand it back; the floor of 1 keeps the later
  // division away from zero.
  return std::isnan(bp) ? 1.0f : std::max(bp, 1.0f);
}

std::optional<FilmBaseCheck> check_film_base(const legacy::RollBase& base, const ScanMeta& scan,
                                             const std::optional<FilmSnapshot>& film) {
  if (film && (film->process == FilmProcess::e6 || film->process == FilmProcess::bw_reversal)) return std::nullopt;
  const float bp = film_base_black_point(scan);
  FilmBaseCheck check;
  for (size_t c = 0; c < 3; ++c) {
    const float median = base.base[c];
    // With a black point of 200, a median of 170 gives 0.85 and is low, while 240 gives 1.2 and is
    // high.
    check.ratio[c] = median / bp;
    check.clipped[c] = median >= 253.5f || base.clip[c] > 0.05f;
    check.low[c] = check.ratio[c] < 0.9f;
    check.high[c] = !check.clipped[c] && check.ratio[c] > 1.15f;
  }
  return check;
}

legacy::FilmBaseReading film_base_reading(const FilmBaseCheck& check) {
  return legacy::FilmBaseReading{check.ratio, check.clipped, check.low, check.high};
}

}  // namespace ostrel::gui
