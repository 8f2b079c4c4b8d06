/*
 * Stateless helpers that turn films, LED pulses and typed ratio fields into display text or plain
 * numbers. The custom-ratio line runs through most of the chain: each field is parsed alone, the
 * pair is then tested for zeros, and only a pair that passes reaches the frame width formula.
 */
#include "gui/scan/pane/film_texts.h"

#include "base/text.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

std::string film_label(const FilmEntry& film) {
  const std::string name = join_present({film.manufacturer, film.series, film.speed_design}, " ");
  return join_present({name, film.speed_shot}, " @ ");
}

std::string format_film_exposure(const LedPulses& pulses) {
  std::string text =
      fmt::format("R {:.2f}  G {:.2f}  B {:.2f} ms", pulses[0] / 1000.0, pulses[1] / 1000.0, pulses[2] / 1000.0);
  if (pulses[3] != 0) text = fmt::format("{} · IR {} µs", text, pulses[3]);
  return text;
}

bool film_zeroed(const LedPulses& pulses) { return pulses[0] != 0 && pulses[1] != 0 && pulses[2] != 0; }

std::string_view date_part(std::string_view time) { return time.substr(0, std::min<size_t>(10, time.size())); }

uint32_t frame_width_px(uint32_t w, uint32_t h, uint32_t roll_rows) {
  const double rows = roll_rows;
  const double wanted = (w == 0 || h == 0) ? 1.5 * rows : std::round(static_cast<double>(w) * rows / h);
  // The upper limit grows with the rows, 16384 at 3840 rows. Below 480 rows it would drop under
  // 2048, and std::clamp needs its low bound not to exceed its high one.
  const double most = std::max(2048.0, std::floor(rows * 16384.0 / 3840.0));
  return static_cast<uint32_t>(std::clamp(wanted, 2048.0, most));
}

std::optional<uint32_t> parse_ratio_field(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  // Only one sign is dropped, so "++3" fails at the second plus.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value cannot wrap however long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<std::pair<uint32_t, uint32_t>> parse_custom_ratio(std::string_view width, std::string_view height) {
  const auto w = parse_ratio_field(width);
  const auto h = parse_ratio_field(height);
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  return std::pair{*w, *h};
}

std::string custom_aspect_width_line(std::string_view width, std::string_view height) {
  const auto ratio = parse_custom_ratio(width, height);
  if (!ratio) return "Enter two whole numbers";
  const uint32_t px = frame_width_px(ratio->first, ratio->second, model_roll_rows);
  // 3840 rows over 24 mm are 160 per mm, so a 3:2 frame of 5760 px reads 36.0 mm.
  const double rows_per_mm = model_roll_rows / model_film_height_mm;
  return fmt::format("Frame width: {} px ({:.1f} mm)", px, px / rows_per_mm);
}

}  // namespace ostrel::gui
