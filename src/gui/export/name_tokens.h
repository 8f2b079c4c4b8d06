// The tokens of the export name templates and their values for an open
// roll: the roll's own (scan date, film, name, EXIF texts, scanner) and the
// frame's (its name and number). The folder name and the frames' file
// names are rendered from them by library::file_name_template_render.
#pragma once

#include "gui/roll/roll_session.h"
#include "library/export_names.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

struct NameToken {
  std::string_view name;
  std::string_view help;  // shown on hover over the token's button
  bool frame_level = false;
};

// The file template's tokens in the order the Export tab lists them; the
// folder template lists only those that are not frame-level.
inline constexpr std::array<NameToken, 13> name_tokens{{
    {"frame_name", "Frame name, or its number when unnamed", true},
    {"frame", "Frame number; {frame:03} pads to 3 digits", true},
    {"iso_datetime", "Scan date & time, e.g. 2026-05-04T2149", false},
    {"iso_date", "Scan date, e.g. 2026-05-04", false},
    {"film", "Film stock, e.g. Kodak-Portra-400", false},
    {"name", "Scan / roll name", false},
    {"frames", "Number of frames exported", false},
    {"artist", "Artist (EXIF)", false},
    {"scanner", "Scanner identity", false},
    {"make", "Camera make (EXIF)", false},
    {"model", "Camera model (EXIF)", false},
    {"lens", "Lens (EXIF)", false},
    {"twincheck", "Twin check number (Scan pane)", false},
}};

struct RollFilmLabel {
  std::string film_label;  // "Kodak Portra 400", or empty
  std::optional<uint16_t> iso_speed;
};

// The film record's manufacturer, series and box speed, and the speed it
// was shot at (else the box speed); nothing for a roll without a film
// record or on the automatic film.
RollFilmLabel roll_film_label(const RollSession& roll);

// "Velket {scanner_uuid}", or empty when the scan names no scanner.
std::string scanner_label(const RollSession& roll);

// The eleven roll pairs in the order iso_datetime, iso_date, film, name,
// twincheck, frames, artist, scanner, make, model, lens.
library::NameTokenValues roll_name_token_values(const RollSession& roll, uint64_t frame_count);

// The rendered folder name, or none when the folder template is blank
// (the files then go straight into the chosen directory).
std::optional<std::string> export_folder_name(const RollSession& roll, uint64_t frame_count);

// One file name (without extension) per position of the roll's frame list,
// in the same order, unique within the list ("name", "name-2", …). The
// frame number is the position + 1.
std::vector<std::string> expand_frame_name_tokens(const RollSession& roll, const std::vector<size_t>& positions);

}  // namespace ostrel::gui
