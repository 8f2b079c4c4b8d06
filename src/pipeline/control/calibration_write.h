// Storing a new calibration on the scanner: the one procedure that writes a
// new flat field or rotation into the scanner's record. It merges the new
// part into what the scanner holds, writes the flat-field image first, then
// the record beside "calibration.json" and renames it over the old one, so
// that at every failure the scanner keeps a whole calibration, old or new,
// never half of each. Success is reported only after everything has been
// read back into the library's copy.
//
// Blocks the calling thread, which owns the open session, for every scanner
// operation; logs only the replacement of a record that fails its check.
#pragma once

#include "base/result.h"
#include "pipeline/control/control_operations.h"
#include "records/calibration.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::pipeline {

inline constexpr std::string_view new_calibration_file_name = "calibration.json.new";
// Room kept free on the scanner beyond the flat-field image itself.
inline constexpr uint64_t flat_field_space_margin = 65536;

// A new flat-field image: a name that passes is_flat_field_image_name and
// the file's bytes.
struct FlatFieldFile {
  std::string name;
  std::string bytes;
};

// The kind of the failure whose calibration the scanner holds but whose
// copy in the library could not be written for want of room: its message is
// a whole sentence for the photographer, which names the full disk.
inline constexpr ErrorKind calibration_copy_not_kept_kind{"calibration copy not kept"};

// The part of the record that a calibration replaces.
using CalibrationPart = std::variant<Uniformity, Rotation>;

// "the scanner's storage has {} KB free and the flat field needs {} KB"
// when `free_bytes` cannot hold `image_bytes` and its margin; none when it can.
std::optional<std::string> flat_field_space_shortfall(uint64_t free_bytes, uint64_t image_bytes);

// The record as written, or the failure with its causes. `image` goes with
// a Uniformity part only; without it no space is checked and nothing but the
// record is written. `status` sees "Saving to the scanner…", the write's
// percentages and "Checking what the scanner holds…".
Result<Calibration> write_calibration_to_scanner(scanners::VelketSession& scanner, const scanners::ScannerUuid& uuid,
                                                 const std::optional<FlatFieldFile>& image, CalibrationPart part,
                                                 const ControlStatus& status);

}  // namespace ostrel::pipeline
