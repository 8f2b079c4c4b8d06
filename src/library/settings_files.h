// The library's settings files, each one record in the library folder:
// "film_db.json", "processing_profiles.json", "exif_defaults.json" and
// "export_settings.json".
//
// A load never fails: without a library folder, without the file, or when
// the file does not read as its record (a pipe, a device or a file larger
// than settings_file_max_bytes is not read at all), it gives the empty (or
// default) record and says nothing.
//
// A save writes the whole record beside the file and renames it over it,
// so the file is never found half-written. A file that exists but does not
// read is first moved aside ("{name}.unreadable-{stamp}", logged), so a
// damaged file is never silently replaced by whatever is in memory; when
// it cannot be moved aside, the save is refused and the file left alone.
#pragma once

#include "base/result.h"
#include "records/export_settings.h"
#include "records/film_db.h"
#include "records/processing_profiles.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::library {

inline constexpr std::string_view film_db_file_name = "film_db.json";
inline constexpr std::string_view processing_profiles_file_name = "processing_profiles.json";
inline constexpr std::string_view exif_defaults_file_name = "exif_defaults.json";
inline constexpr std::string_view export_settings_file_name = "export_settings.json";

// The largest settings file that is read: some thousand film types or
// profiles come to well under a megabyte.
inline constexpr std::uint64_t settings_file_max_bytes = std::uint64_t{4} << 20;

FilmDb load_film_db();
// Errors: library_root's, the folder's ("cannot create {}: ..."), keeping
// an unreadable file aside, or the write ("could not write {}: ...").
Result<void> save_film_db(const std::vector<FilmEntry>& entries);

ProfileDb load_processing_profiles();
Result<void> save_processing_profiles(const std::vector<ProcessingProfile>& profiles);

ExifDefaults load_exif_defaults();
Result<void> save_exif_defaults(const ExifDefaults& defaults);

// Both templates at their defaults when the file does not read; a missing
// key alone takes its default.
ExportSettings load_export_settings();
Result<void> save_export_settings(const ExportSettings& settings);

}  // namespace ostrel::library
