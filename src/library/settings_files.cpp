/*
 * Loads and saves the library's settings records as JSON, through two templates that the public
 * functions call with a record type and a file name. A load turns every failure it meets into a
 * default record, while a save returns its errors. A save runs in a fixed order: find the root,
 * create the folder, move an unreadable file aside, and only then replace the contents.
 */
#include "library/settings_files.h"

#include "base/file_io.h"
#include "base/keep_aside.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "library/file_errors.h"
#include "library/location.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* settings_log = "ostrel::library";

// Why a file's text is not a record of its kind: the reader's error, or
// none when it reads.
template <class T>
std::optional<std::string> record_problem(std::string_view text) {
  // This is the reader load_record uses too, so text that a load would pass over for a default
  // record is the text a save keeps aside. Valid JSON that does not read as a `T` counts as
  // unreadable.
  auto read = records::read_json<T>(text);
  if (read.ok()) return std::nullopt;
  return read.error().message;
}

// Moves the file at `path` aside when it is there but does not read as a
// `T`, so that the write that follows cannot destroy it.
template <class T>
Result<void> keep_aside_unless_readable(const fs::path& path) {
  auto unreadable = keep_aside_if_unreadable(path, settings_file_max_bytes, &record_problem<T>);
  if (!unreadable) return {};
  // The error returned here ends save_record before its write, which is what leaves the old file
  // in place.
  if (!unreadable->moved.ok()) {
    return fail(Error(fmt::format("{} does not read ({}), and it could not be kept aside, so it was left as it is",
                                  path.string(), unreadable->reason),
                      std::move(unreadable->moved).error()));
  }
  OSTREL_WARN(settings_log, "{} does not read ({}); kept aside as {} before writing a new one",
              log::escape_outside_text(path.string()), log::escape_outside_text(unreadable->reason),
              log::escape_outside_text(unreadable->moved->string()));
  return {};
}

template <class T>
T load_record(std::string_view file_name) {
  auto root = library_root();
  if (!root.ok()) return T{};
  auto text = read_regular_file_if_present(root.value() / file_name, settings_file_max_bytes);
  // The outer result fails when the file cannot be read, the inner optional is empty when there is
  // none; the caller gets the same default record for both.
  if (!text.ok() || !text->has_value()) return T{};
  auto record = records::read_json<T>(**text);
  if (!record.ok()) return T{};
  return std::move(record).value();
}

template <class T>
Result<void> save_record(std::string_view file_name, const T& record) {
  auto root = library_root();
  if (!root.ok()) return fail(std::move(root).error().error);
  const fs::path path = root.value() / file_name;
  OSTREL_TRY(create_folder(path.parent_path()));
  // Must stay ahead of the replacement, which would otherwise overwrite the only copy of a file
  // that does not read.
  OSTREL_TRY(keep_aside_unless_readable<T>(path));
  return replace_file_contents(path, records::write_json(record));
}

}  // namespace

FilmDb load_film_db() { return load_record<FilmDb>(film_db_file_name); }

Result<void> save_film_db(const std::vector<FilmEntry>& entries) {
  // The vector is wrapped so that `T` is deduced as FilmDb, the type load_film_db reads and the
  // old file is checked against.
  return save_record(film_db_file_name, FilmDb{entries});
}

ProfileDb load_processing_profiles() { return load_record<ProfileDb>(processing_profiles_file_name); }

Result<void> save_processing_profiles(const std::vector<ProcessingProfile>& profiles) {
  return save_record(processing_profiles_file_name, ProfileDb{profiles});
}

ExifDefaults load_exif_defaults() { return load_record<ExifDefaults>(exif_defaults_file_name); }

Result<void> save_exif_defaults(const ExifDefaults& defaults) {
  return save_record(exif_defaults_file_name, defaults);
}

ExportSettings load_export_settings() { return load_record<ExportSettings>(export_settings_file_name); }

Result<void> save_export_settings(const ExportSettings& settings) {
  return save_record(export_settings_file_name, settings);
}

}  // namespace ostrel::library
