// What an export needs besides the frames: a roll's export choices (the
// "export" member of its "session.json"), the library's EXIF defaults
// ("exif_defaults.json") and its name templates ("export_settings.json").
// Every field is text with a default; null is refused.
#pragma once

#include "records/record.h"

#include <string>

namespace ostrel {

// The export panel's choices for one roll.
struct ExportSnapshot {
  std::string format;      // "tiff", "jpeg" or "png"
  std::string resolution;  // "full", "half" or "quarter"
  std::string exif_make;
  std::string exif_model;
  std::string exif_lens;
  std::string exif_date;  // as entered, "YYYY:MM:DD HH:MM:SS"
  std::string exif_artist;
  std::string exif_copyright;
  std::string exif_description;
  std::string out_dir;  // empty: no folder chosen (or its path is not UTF-8)
  friend bool operator==(const ExportSnapshot&, const ExportSnapshot&) = default;
};

// The EXIF texts the library offers for every export.
struct ExifDefaults {
  std::string make;
  std::string model;
  std::string lens;
  std::string artist;
  std::string copyright;
  friend bool operator==(const ExifDefaults&, const ExifDefaults&) = default;
};

inline constexpr std::string_view default_folder_template = "{iso_datetime}_{film}_{name}";
inline constexpr std::string_view default_file_template = "{frame_name}";

// The names an export gives its folder and its files, with tokens in braces.
struct ExportSettings {
  std::string folder_template{default_folder_template};
  std::string file_template{default_file_template};
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

inline const auto& describe(records::RecordTag<ExportSnapshot>) {
  using namespace records;
  static const auto desc = record<ExportSnapshot>("ExportSnapshot",
                                                  defaulted("format", &ExportSnapshot::format),
                                                  defaulted("resolution", &ExportSnapshot::resolution),
                                                  defaulted("exif_make", &ExportSnapshot::exif_make),
                                                  defaulted("exif_model", &ExportSnapshot::exif_model),
                                                  defaulted("exif_lens", &ExportSnapshot::exif_lens),
                                                  defaulted("exif_date", &ExportSnapshot::exif_date),
                                                  defaulted("exif_artist", &ExportSnapshot::exif_artist),
                                                  defaulted("exif_copyright", &ExportSnapshot::exif_copyright),
                                                  defaulted("exif_description", &ExportSnapshot::exif_description),
                                                  defaulted("out_dir", &ExportSnapshot::out_dir));
  return desc;
}

inline const auto& describe(records::RecordTag<ExifDefaults>) {
  using namespace records;
  static const auto desc = record<ExifDefaults>("ExifDefaults",
                                                defaulted("make", &ExifDefaults::make),
                                                defaulted("model", &ExifDefaults::model),
                                                defaulted("lens", &ExifDefaults::lens),
                                                defaulted("artist", &ExifDefaults::artist),
                                                defaulted("copyright", &ExifDefaults::copyright));
  return desc;
}

inline const auto& describe(records::RecordTag<ExportSettings>) {
  using namespace records;
  static const auto desc = record<ExportSettings>(
      "ExportSettings",
      defaulted("folder_template", &ExportSettings::folder_template, std::string(default_folder_template)),
      defaulted("file_template", &ExportSettings::file_template, std::string(default_file_template)));
  return desc;
}

}  // namespace ostrel
