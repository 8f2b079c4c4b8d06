// How each file is written into a library archive: scans and pictures,
// already compressed or too large to gain from it, are stored; everything
// else is deflated. Every entry carries its file's modification time in the
// archive's MS-DOS form and the permissions rw-r--r--.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

struct zip;

namespace ostrel::library {

// The MS-DOS date and time fields of an entry: years 1980 to 2107, seconds
// in steps of two. 1980-01-01 00:00:00 stands for a time that cannot be had.
struct DosTime {
  uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
  uint16_t time = 0;                        // 00:00:00
  friend bool operator==(const DosTime&, const DosTime&) = default;
};

// A broken-down local time in the DOS fields: seconds capped at 58 before
// they are halved; outside 1980 to 2107, or with a field out of range, the
// 1980 default.
DosTime dos_time_from_fields(const std::tm& local);
// A moment in the local time zone; the default when it cannot be converted.
DosTime dos_time_from_unix(std::optional<std::time_t> seconds);

struct ArchiveEntrySettings {
  bool stored = false;      // method 0; otherwise deflate at the default level
  bool large_file = false;  // ZIP64 records for the entry
  DosTime modified;
  uint32_t unix_mode = 0100644;  // a regular file, rw-r--r--
};

// Whether the file name's extension is exactly "tif", "tiff", "png" or
// "zip" (the text after the last "." of the last component, when that "."
// is not the name's first character).
bool is_stored_in_archive(std::string_view path);

// Entries above 2^31 - 1 bytes get ZIP64 records.
inline constexpr uint64_t large_file_threshold = 2'147'483'647;

ArchiveEntrySettings archive_entry_settings(std::string_view path, uint64_t size,
                                            std::optional<std::time_t> modified);

// Applies the settings to entry `index` of an archive being written.
// Returns 0, or libzip's error code.
int apply_archive_entry_settings(zip* archive, uint64_t index, const ArchiveEntrySettings& settings);

}  // namespace ostrel::library
