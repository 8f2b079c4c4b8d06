/*
 * Builds the values of the name tokens from an open roll and renders the export's folder name and
 * file names with them. The roll's pairs are gathered once per call; the folder name uses them
 * alone, while each file name adds the frame's own two pairs to a copy. File names are then made
 * unique against those already produced in the same call, so their order decides which one gets a
 * suffix.
 */
#include "gui/export/name_tokens.h"

#include "base/text.h"
#include "gui/roll/roll_helpers.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

#include <set>

namespace ostrel::gui {

namespace {

// Both stay empty when no date is found; iso_datetime holds the date alone when the text has no
// minutes.
struct ScanDateTokens {
  std::string iso_date;
  std::string iso_datetime;
};

// The scan's date as "2026-05-04" and "2026-05-04T2149"; a roll without a
// stored time reads it from its folder's name.
ScanDateTokens scan_date_tokens(const RollSession& roll) {
  std::string text = roll.session.scan.datetime;
  if (text.empty()) text = scan_datetime_from_folder_name(roll.folder.filename().string());
  ScanDateTokens out;
  if (text.size() < 10) return out;
  out.iso_date = text.substr(0, 10);
  // In "2026-05-04T21:49:12Z" the hour starts at 11 and the minute at 14, which skips the colon
  // and gives "2026-05-04T2149". Reading both needs 16 characters.
  out.iso_datetime =
      text.size() < 16 ? out.iso_date : fmt::format("{}T{}{}", out.iso_date, text.substr(11, 2), text.substr(14, 2));
  return out;
}

}  // namespace

RollFilmLabel roll_film_label(const RollSession& roll) {
  RollFilmLabel out;
  const auto& film = roll.session.film;
  if (!film || film->auto_base) return out;
  out.film_label =
      join_present({trim_blanks(film->manufacturer), trim_blanks(film->series), trim_blanks(film->speed_design)}, " ");
  out.iso_speed = parse_leading_number(film->speed_shot);
  // A 400 film shot at 800 reports 800 here, while its label keeps the box speed.
  if (!out.iso_speed) out.iso_speed = parse_leading_number(film->speed_design);
  return out;
}

std::string scanner_label(const RollSession& roll) {
  const std::string& uuid = roll.session.scan.scanner_uuid;
  return uuid.empty() ? std::string() : fmt::format("Velket {}", uuid);
}

library::NameTokenValues roll_name_token_values(const RollSession& roll, uint64_t frame_count) {
  const ScanDateTokens date = scan_date_tokens(roll);
  // The date and time must stay first: export_folder_name reads it as the front pair.
  return {
      {"iso_datetime", date.iso_datetime},
      {"iso_date", date.iso_date},
      {"film", roll_film_label(roll).film_label},
      {"name", roll.session.scan.name},
      {"twincheck", roll.session.scan.twin_check},
      {"frames", std::to_string(frame_count)},
      {"artist", roll.exif_artist},
      {"scanner", scanner_label(roll)},
      {"make", roll.exif_make},
      {"model", roll.exif_model},
      {"lens", roll.exif_lens},
  };
}

std::optional<std::string> export_folder_name(const RollSession& roll, uint64_t frame_count) {
  if (trim_blanks(roll.folder_template).empty()) return std::nullopt;
  const library::NameTokenValues pairs = roll_name_token_values(roll, frame_count);
  // Refers into pairs, which has to live until the render is done. A roll without a date hands
  // over "export" instead.
  const std::string& iso_datetime = pairs.front().second;
  return library::file_name_template_render(roll.folder_template, pairs,
                                            iso_datetime.empty() ? std::string_view("export") : iso_datetime,
                                            library::sanitize_folder_name_token);
}

std::vector<std::string> expand_frame_name_tokens(const RollSession& roll, const std::vector<size_t>& positions) {
  const library::NameTokenValues roll_pairs = roll_name_token_values(roll, positions.size());
  std::vector<std::string> names;
  names.reserve(positions.size());
  std::set<std::string> produced;
  for (const size_t position : positions) {
    const std::string number = std::to_string(position + 1);
    std::string frame_name;
    if (position < roll.frames.size()) {
      // Names are stored under the frame's own number, not its position. The name is sanitized
      // before the test for empty, so one that sanitizes to nothing also falls back to the number.
      if (const auto it = roll.frame_names.find(roll.frames[position].number); it != roll.frame_names.end())
        frame_name = library::sanitize_file_name_token(it->second);
    }
    if (frame_name.empty()) frame_name = number;
    library::NameTokenValues pairs = roll_pairs;
    pairs.emplace_back("frame_name", std::move(frame_name));
    pairs.emplace_back("frame", number);
    const std::string rendered =
        library::file_name_template_render(roll.file_template, pairs, number, library::sanitize_file_name_token);
    std::string name = library::first_free_name(rendered, "", produced);
    // The final name is recorded, not the rendered one, so a later frame that renders as "name-2"
    // cannot repeat a suffixed name. It is copied here because the next line moves it away.
    produced.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace ostrel::gui
