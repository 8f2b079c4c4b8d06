/*
 * Turns the roll and its export state into the texts, frame positions and progress that the Export
 * tab shows, and applies the choices made there. The label and view functions only read what they
 * are given, while the last four functions write to the roll, the shared defaults or disk. Frames
 * are selected by frame number but handed on as positions in the roll's frame list, which is what
 * the name tokens and start_export work with.
 */
#include "gui/export/export_panel_model.h"

#include "base/log.h"
#include "base/text.h"
#include "gui/export/name_tokens.h"
#include "library/exporter.h"
#include "library/settings_files.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {

const char* export_format_label(library::ExportFormat format) {
  switch (format) {
    case library::ExportFormat::jpeg: return "JPEG";
    case library::ExportFormat::png: return "PNG";
    // Leaves the switch for the final return, which also answers for a value outside the three
    // cases.
    case library::ExportFormat::tiff: break;
  }
  return "TIFF";
}

std::string export_resolution_label(library::ExportResolution resolution) {
  return fmt::format("{} dpi", library::export_dots_per_inch(resolution));
}

std::vector<size_t> selected_frame_positions(const RollSession& roll) {
  std::vector<size_t> positions;
  for (size_t k = 0; k < roll.frames.size(); ++k)
    if (roll.selected.contains(roll.frames[k].number)) positions.push_back(k);
  return positions;
}

std::optional<size_t> preview_frame_position(const RollSession& roll) {
  if (roll.frames.empty()) return std::nullopt;
  for (size_t k = 0; k < roll.frames.size(); ++k)
    if (roll.selected.contains(roll.frames[k].number)) return k;
  // With nothing selected the first frame stands in, so the preview still has a name to show.
  return 0;
}

std::string export_button_label(size_t selected) {
  return selected == 0 ? std::string("Export (select frames)") : fmt::format("Export {} selected", selected);
}

std::string export_done_text(uint64_t count) {
  return fmt::format("{} frame{} exported", count, count == 1 ? "" : "s");
}

std::string contact_sheet_done_text(uint64_t count, const std::filesystem::path& file) {
  return fmt::format("Contact sheet of {} frame{} written: {}", count, count == 1 ? "" : "s", file.native());
}

std::string out_dir_label(const std::optional<std::string>& out_dir) {
  if (!out_dir || out_dir->empty()) return no_directory_text;
  const std::filesystem::path path(*out_dir);
  const std::string name = path.filename().string();
  // A path ending in a separator has an empty filename: "/data/scans" gives "scans", but
  // "/data/scans/" gives the ellipsis.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "…";
  return name;
}

ExportProgressView export_progress_view(const std::optional<ExportStatus>& status) {
  if (!status) return {0.0f, "Starting…"};
  // A total of 0 is kept out of the division; 3 of 12 gives 0.25, and a done count above the total
  // stops at 1.
  const float fraction =
      status->total == 0
          ? 0.0f
          : std::min(1.0f, static_cast<float>(static_cast<double>(status->done) / static_cast<double>(status->total)));
  return {fraction, fmt::format("Exporting {} ({}/{})", status->label, status->done, status->total)};
}

std::string file_name_preview(const RollSession& roll) {
  const std::optional<size_t> first = preview_frame_position(roll);
  if (!first) return {};
  const std::vector<std::string> names = expand_frame_name_tokens(roll, {*first});
  return fmt::format("{}.{}", names.front(), library::export_extension(roll.format));
}

void save_roll_exif_defaults(ExifDefaults& defaults, ScreenMessages& messages, const RollSession& roll) {
  // The texts are given by position, so their order must match the fields of ExifDefaults. The
  // defaults change before the write, so they stay in use even if saving fails.
  defaults = ExifDefaults{roll.exif_make, roll.exif_model, roll.exif_lens, roll.exif_artist, roll.exif_copyright};
  if (auto saved = library::save_exif_defaults(defaults); !saved.ok())
    messages.text = fmt::format("Failed to save EXIF defaults: {:#}", saved.error());
}

void save_export_templates(const ExportSettings& settings, RollSession& roll) {
  // A failed write does not stop the roll from taking the templates below.
  if (auto saved = library::save_export_settings(settings); !saved.ok())
    OSTREL_WARN("ostrel", "[export] saving settings: {:#}", saved.error());
  roll.folder_template = settings.folder_template;
  roll.file_template = settings.file_template;
}

void set_export_directory(RollSession& roll, const std::filesystem::path& folder) {
  const std::string text = folder.string();
  if (!folder.is_absolute() || !is_valid_utf8(text)) return;
  roll.out_dir = text;
  // The last count and sheet belong to the earlier directory. A refused folder returns before this
  // point and keeps them.
  roll.last_export_count.reset();
  roll.last_contact_sheet.reset();
}

void remember_export_choices(NewRollDefaults& defaults, const RollSession& roll) {
  defaults.format = roll.format;
  defaults.resolution = roll.resolution;
  defaults.out_dir = roll.out_dir;
}

}  // namespace ostrel::gui
