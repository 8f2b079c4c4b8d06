// The texts and numbers of the Scan pane's film and aspect rows: a film's
// label and exposure, the frame width an aspect gives, and the strict
// reading of a typed ratio (the aspect presets and their labels are in
// gui/widgets/aspect_label.h).
#pragma once

#include "gui/widgets/aspect_label.h"
#include "records/film_db.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

// "{} {} {} @ {}": manufacturer, series, box speed and exposed speed. An
// empty part is left out with its separator, so a film without a shot
// speed reads "Kodak Portra 400", never "Kodak Portra 400 @ ".
std::string film_label(const FilmEntry& film);

// "R {:.2}  G {:.2}  B {:.2} ms", and " · IR {} µs" when infrared is lit.
std::string format_film_exposure(const LedPulses& pulses);

// Red, green and blue are all lit: the film has been zeroed.
bool film_zeroed(const LedPulses& pulses);

// The first ten characters of a time text (all of a shorter one).
std::string_view date_part(std::string_view time);

// Sensor rows across the film and the millimetres they cover.
inline constexpr uint32_t model_roll_rows = 3840;
inline constexpr double model_film_height_mm = 24.0;

// A frame's width in full-resolution columns for the ratio w : h on a roll
// `roll_rows` high, within the frame detection's limits.
uint32_t frame_width_px(uint32_t w, uint32_t h, uint32_t roll_rows);

// A typed whole number: trimmed, an optional "+", decimal digits only, at
// most 4,294,967,295. Anything else is none.
std::optional<uint32_t> parse_ratio_field(std::string_view text);

// Both fields read and neither is 0.
std::optional<std::pair<uint32_t, uint32_t>> parse_custom_ratio(std::string_view width, std::string_view height);

// The custom window's line under the fields.
std::string custom_aspect_width_line(std::string_view width, std::string_view height);

}  // namespace ostrel::gui
