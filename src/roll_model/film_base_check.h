// How the film base measured in a roll's gaps compares with the black point
// of the film's Zero: a base far above it means the scan was exposed too
// brightly, far below it too darkly, and a clipped channel lost its base.
// The roll's history card words it.
#pragma once

#include "legacy/film_base_reading.h"
#include "legacy/roll_base.h"
#include "records/session.h"

#include <array>
#include <optional>

namespace ostrel::gui {

struct FilmBaseCheck {
  std::array<float, 3> ratio{};   // red, green, blue median / black point
  std::array<bool, 3> clipped{};  // median 253.5 or more, or over 5 % of the cells clipped
  std::array<bool, 3> low{};      // ratio below 0.9
  std::array<bool, 3> high{};     // not clipped and ratio above 1.15
  friend bool operator==(const FilmBaseCheck&, const FilmBaseCheck&) = default;
};

// The black point on the 0..255 scale: ((base_level or 230/255) - pedestal)
// x 255 held to 2..254, and at least 1 (1 for a value that is not a number).
float film_base_black_point(const ScanMeta& scan);

// The check of a measured base; none for a slide film (E-6, B&W reversal).
std::optional<FilmBaseCheck> check_film_base(const legacy::RollBase& base, const ScanMeta& scan,
                                             const std::optional<FilmSnapshot>& film);

// The check as the sentence that reports it takes it.
legacy::FilmBaseReading film_base_reading(const FilmBaseCheck& check);

}  // namespace ostrel::gui
