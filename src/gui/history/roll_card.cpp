/*
 * Turns one entry of the roll list into the strings on its history card, and the whole list into
 * the header's summary. The card functions share no state and can be called in any order; they
 * read the entry's session record, which may be absent, and its recovery marks. Without a record
 * each line either falls back to fixed words or the folder name, or is left out, so a card can
 * still be worded.
 */
#include "gui/history/roll_card.h"

#include "base/text.h"
#include "base/text_cut.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string history_summary(const std::vector<library::RollListEntry>& rolls) {
  uint64_t total = 0;
  for (const auto& r : rolls) total += r.size_bytes;
  // The total is summed in 64 bits. Only a count of exactly 1 drops the "s", so an empty list
  // reads "0 rolls".
  return fmt::format("{} roll{} · {}", rolls.size(), rolls.size() == 1 ? "" : "s", format_byte_size(total));
}

std::string roll_card_film_line(const library::RollListEntry& entry) {
  if (!entry.session || !entry.session->film) return "Unknown film";
  const FilmSnapshot& film = *entry.session->film;
  // A speed alone does not name a film, so it is not looked at here; either a manufacturer or a
  // series is enough.
  if (film.manufacturer.empty() && film.series.empty()) return "Unknown film";
  // An empty manufacturer leaves a space at the front, and the trim below removes it.
  const std::string line = fmt::format("{} {} {}", film.manufacturer, film.series, film.speed_design);
  return std::string(trim_blanks(line));
}

std::optional<std::string> roll_card_camera_line(const library::RollListEntry& entry) {
  if (!entry.session) return std::nullopt;
  const ExportSnapshot& e = entry.session->export_fields;
  std::string camera;
  // An empty part is passed over and the space goes in only before a second part, so a model
  // without a make has no leading space.
  for (const std::string& part : {e.exif_make, e.exif_model}) {
    if (part.empty()) continue;
    if (!camera.empty()) camera += ' ';
    camera += part;
  }
  // Trimmed before the tests below, so that a lens field of blanks counts as no lens and leaves no
  // dangling separator.
  const std::string lens(trim_blanks(e.exif_lens));
  if (!camera.empty() && !lens.empty()) return fmt::format("{}  •  {}", camera, lens);
  if (!camera.empty()) return camera;
  if (!lens.empty()) return lens;
  return std::nullopt;
}

std::string roll_card_origin_line(const library::RollListEntry& entry) {
  std::string origin;
  if (entry.session && !entry.session->scan.scanner_uuid.empty()) {
    // A shorter identifier is taken whole, as substr stops at the end of the string.
    origin = entry.session->scan.scanner_uuid.substr(0, 8);
  } else if (entry.session && !entry.session->scan.machine_id.empty()) {
    origin = fmt::format("host:{}", entry.session->scan.machine_id);
  } else {
    // "roll-0412-ab12" gives "ab12", and a name without a dash is used whole. This also serves a
    // record that has neither a scanner nor a machine.
    const size_t dash = entry.name.rfind('-');
    origin = dash == std::string::npos ? entry.name : entry.name.substr(dash + 1);
  }
  const std::string frames = entry.session ? fmt::format("{} frame{}", entry.session->scan.frame_count,
                                                         entry.session->scan.frame_count == 1 ? "" : "s")
                                           : std::string("? frames");
  const bool compacted = entry.session && entry.session->scan.compacted;
  // What the card shows of a roll whose last save failed is not on disk.
  return fmt::format("{}  •  {}{}{}", origin, frames, compacted ? "  •  trimmed" : "",
                     entry.record_unsaved ? "  •  unsaved" : "");
}

std::optional<std::string> roll_card_recovery_line(const library::RollListEntry& entry) {
  if (!entry.recovered) return std::nullopt;
  // Asked before the strip count: a repaired finished scan must not be worded as one that was cut
  // short.
  if (entry.recovered->damaged_levels)
    return "Repaired: one of the smaller levels of its scan file was damaged and has been made again from the "
           "full-size scan; nothing was lost";
  if (entry.recovered->strips == 0)
    return "Its scan was cut short before its first strip was written: it holds no picture";
  const std::string digits = std::to_string(entry.recovered->width_px);
  std::string columns;
  // A comma goes in where the digits still to come are a multiple of three. For 6144 that is at i
  // = 1, with 3 left, giving "6,144"; the test on i keeps 144 from becoming ",144".
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) columns += ',';
    columns += digits[i];
  }
  return fmt::format("Recovered after its scan was cut short: {} strip{}, {} columns kept", entry.recovered->strips,
                     entry.recovered->strips == 1 ? "" : "s", columns);
}

bool roll_card_offers_trim(const library::RollListEntry& entry) {
  // A scan file that can never be put right holds nothing a trim can keep.
  if (entry.unrecovered && !entry.unrecovered_for_now) return false;
  // A compacted scan has been trimmed already, and without frames plan_roll_trim would only answer
  // with a failure.
  return !entry.not_opened && entry.session && !entry.session->scan.compacted && !entry.session->frames.empty();
}

const char* roll_card_placeholder_word(const library::RollListEntry& entry, bool preview_failed) {
  // An unrecovered scan file outranks the preview's state, so its card does not go on saying
  // "Loading…".
  if (entry.unrecovered) return entry.unrecovered_for_now ? "Cannot be opened yet" : "Cannot be opened";
  return preview_failed ? "No preview" : "Loading…";
}

}  // namespace ostrel::gui
