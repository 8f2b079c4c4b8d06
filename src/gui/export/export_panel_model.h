// What the Export tab shows and decides, apart from its drawing: the texts
// of its rows and buttons, which frames an export takes, and the saving of
// the library's EXIF defaults and name templates when they are edited.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/screen_messages.h"
#include "records/export_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* no_directory_text = "No directory selected";
// Under the export buttons while they wait for the roll's Legacy analysis.
inline constexpr const char* export_waits_for_analysis_text =
    "The roll is being analysed for the Legacy look; the export can start once that is done.";
inline constexpr const char* contact_sheet_tooltip = "One image of the selected frames, 6 across on black";

// "TIFF", "JPEG", "PNG".
const char* export_format_label(library::ExportFormat format);
// "4064 dpi", "2032 dpi", "1016 dpi": the scanner's 160 pixels per mm
// (4064 per inch) halved per step down.
std::string export_resolution_label(library::ExportResolution resolution);

// The positions in the roll's frame list of the selected frames, in roll
// order.
std::vector<size_t> selected_frame_positions(const RollSession& roll);
// The first selected frame's position, else the roll's first frame; none
// for a roll without frames.
std::optional<size_t> preview_frame_position(const RollSession& roll);

// "Export 3 selected", or "Export (select frames)" with none.
std::string export_button_label(size_t selected);
// "1 frame exported", "3 frames exported".
std::string export_done_text(uint64_t count);
// "Contact sheet of 6 frames written: {file}".
std::string contact_sheet_done_text(uint64_t count, const std::filesystem::path& file);
inline constexpr const char* contact_sheet_cancelled_text = "The contact sheet was cancelled; nothing was written.";
// The folder's final component, "…" when it has none that is text, or
// "No directory selected".
std::string out_dir_label(const std::optional<std::string>& out_dir);

struct ExportProgressView {
  float fraction = 0.0f;
  std::string text;
};
// "Starting…" at 0 before the first message, then "Exporting {} ({}/{})"
// at done / total (at most 1).
ExportProgressView export_progress_view(const std::optional<ExportStatus>& status);

// The file preview: the first previewed frame's name alone and the
// format's extension ("7.tiff"); empty for a roll without frames.
std::string file_name_preview(const RollSession& roll);

// Copies the roll's five default EXIF texts into the application's
// defaults and writes "exif_defaults.json"; a failure becomes the
// messages' lasting text.
void save_roll_exif_defaults(ExifDefaults& defaults, ScreenMessages& messages, const RollSession& roll);

// Writes the application's templates to "export_settings.json" (a failure
// is logged) and copies them into the roll.
void save_export_templates(const ExportSettings& settings, RollSession& roll);

// The chosen folder becomes the roll's export directory and the done row
// goes; a folder that is not an absolute path of text is not taken.
void set_export_directory(RollSession& roll, const std::filesystem::path& folder);

// The roll's format, resolution and directory become those a roll opened
// later starts with.
void remember_export_choices(NewRollDefaults& defaults, const RollSession& roll);

}  // namespace ostrel::gui
