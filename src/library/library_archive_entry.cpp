/*
 * Turns a file's path, size and modification time into the settings of its archive entry, then
 * writes those to libzip. archive_entry_settings only computes, so it can run before the entry
 * exists; apply_archive_entry_settings needs the index of an entry already added. A time that is
 * missing or cannot be converted falls back to the default date and fails nothing.
 */
#include "library/library_archive_entry.h"

#include <zip.h>

namespace ostrel::library {

DosTime dos_time_from_fields(const std::tm& local) {
  const int year = local.tm_year + 1900;
  // These limits keep each field inside its bits: 2107 is 1980 + 127, the most that seven bits
  // hold.
  const bool in_range = year >= 1980 && year <= 2107 && local.tm_mon >= 0 && local.tm_mon <= 11 && local.tm_mday >= 1 &&
                        local.tm_mday <= 31 && local.tm_hour >= 0 && local.tm_hour <= 23 && local.tm_min >= 0 &&
                        local.tm_min <= 59 && local.tm_sec >= 0 && local.tm_sec <= 60;
  if (!in_range) return DosTime{};
  // A leap second (60) and 59 both fall to the last even second, 58.
  const int seconds = local.tm_sec > 58 ? 58 : local.tm_sec;
  DosTime t;
  // tm_mon counts from 0, hence the + 1: 2024-03-15 packs as 44 << 9 | 3 << 5 | 15 = 22639.
  t.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  t.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  return t;
}

DosTime dos_time_from_unix(std::optional<std::time_t> seconds) {
  if (!seconds) return DosTime{};
  std::tm local{};
  if (::localtime_r(&*seconds, &local) == nullptr) return DosTime{};
  return dos_time_from_fields(local);
}

bool is_stored_in_archive(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Cut to the last component first, so the dot in "a.zip/notes" does not count.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "tif" || ext == "tiff" || ext == "png" || ext == "zip";
}

ArchiveEntrySettings archive_entry_settings(std::string_view path, uint64_t size, std::optional<std::time_t> modified) {
  ArchiveEntrySettings s;
  s.stored = is_stored_in_archive(path);
  s.large_file = size > large_file_threshold;
  s.modified = dos_time_from_unix(modified);
  return s;
}

int apply_archive_entry_settings(zip* archive, uint64_t index, const ArchiveEntrySettings& settings) {
  // `large_file` is seen to by the entry's source and after the writer has
  // finished (library_archive_zip64.h).
  const zip_int32_t method = settings.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  // The first call that fails ends the chain. Unix permissions belong in the upper 16 bits of the
  // external attributes, hence the shift.
  if (zip_set_file_compression(archive, index, method, 0) != 0 ||
      zip_file_set_dostime(archive, index, settings.modified.time, settings.modified.date, 0) != 0 ||
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, settings.unix_mode << 16) != 0)
    return zip_error_code_zip(zip_get_error(archive));
  return 0;
}

}  // namespace ostrel::library
