// The library's copy of each scanner's calibration: the scanner's folder in
// the library, how its files are written, and the loading of the record
// with a process-wide cache that re-reads the file only when it changes.
//
// The pipeline sits below the library: the library folder comes from the
// source the application sets for the driver (scanners::library_folder).
#pragma once

#include "base/result.h"
#include "records/calibration.h"
#include "scanners/scanner_uuid.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pipeline {

inline constexpr std::string_view calibration_file_name = "calibration.json";
inline constexpr std::string_view legacy_rotation_file_name = "rotation.json";

// The library folder joined with the scanner's 24-digit identity text, or
// the reason the library folder cannot be found. Creates nothing.
Result<std::filesystem::path> scanner_folder_path(const scanners::ScannerUuid& uuid);
std::filesystem::path scanner_folder_path_in(const std::filesystem::path& library, const scanners::ScannerUuid& uuid);

// "%Y-%m-%dT%H:%M:%SZ" in UTC; the fraction of a second is cut off.
std::string utc_timestamp(std::chrono::system_clock::time_point when);
// "uniformity-%Y%m%dT%H%M%SZ.tiff" in UTC: the name of a flat field
// measured at `when`.
std::string flat_field_image_name(std::chrono::system_clock::time_point when);

// Writes a file of a scanner folder: creates the missing folders, moves a
// file that is there but cannot be read aside ("{name}.unreadable-{stamp}"),
// then writes beside the file and renames over it, so readers see the old
// content or the new, whole. Errors: "{path} has no folder", the folder's
// creation, or "writing {path}" with the file system's error as its cause.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The names in `folder` that pass the flat-field name rule, in listing
// order; an unreadable folder gives none.
std::vector<std::string> list_flat_field_images(const std::filesystem::path& folder);

// Removes the folder's "calibration.json" and its flat-field images,
// ignoring failures; true when at least one file went.
bool remove_cached_calibration(const std::filesystem::path& folder);

// The library's copy of the scanner's record, checked, or none (never an
// error; a copy that fails its check is warned about once per change of the
// file). Between changes of the file it costs one status query and a table
// look-up and hands out the same record.
std::shared_ptr<const Calibration> load_cached_calibration(const scanners::ScannerUuid& uuid);

// Forgets the cached record of the scanner, so that the next load reads the
// file again whatever its stamp.
void forget_cached_calibration(const scanners::ScannerUuid& uuid);

// A file's modification time, size and inode: a file replaced by a rename
// (as every write of a scanner folder is), changed in place or removed
// shows another stamp, or none.
struct FileStamp {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  uint64_t size = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The stamps of the library's copy: its record and the flat-field image the
// record names (none for a file that is not there). Two equal stamps mean
// neither file was written, damaged or removed in between; taking one costs
// a few status queries (the record is read only when it changed), never a
// read of the image.
struct CalibrationFilesStamp {
  std::optional<FileStamp> record;
  std::optional<FileStamp> flat_field;
  friend bool operator==(const CalibrationFilesStamp&, const CalibrationFilesStamp&) = default;
};
CalibrationFilesStamp calibration_files_stamp(const scanners::ScannerUuid& uuid);

// The flat-field image that the cached record names, when it is in the
// scanner folder.
std::optional<std::filesystem::path> cached_flat_field_file(const scanners::ScannerUuid& uuid);

// The rotation that earlier releases kept in the library's "rotation.json"
// ({"degrees": n} or [n]), as a rotation part; none when the file is
// absent, unreadable or its value is not a finite number.
std::optional<Rotation> read_cached_rotation(const scanners::ScannerUuid& uuid);
std::optional<Rotation> read_legacy_rotation_file(const std::filesystem::path& path);

}  // namespace ostrel::pipeline
