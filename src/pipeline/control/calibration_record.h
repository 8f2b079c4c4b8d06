// The checks every calibration record passes before it is used, whether it
// comes from the scanner, from the library's copy or from the read-back
// after a new calibration was written; the writer of the text stored on the
// scanner; and the name rule of flat-field images.
#pragma once

#include "base/result.h"
#include "records/calibration.h"
#include "scanners/scanner_uuid.h"

#include <span>
#include <string>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr const char* calibration_log_target = "ostrel::pipeline::calibration";

// The newest record layout this program reads (and the one it writes).
inline constexpr uint32_t newest_calibration_layout = calibration_schema_version;

// Reads the record's text and accepts it for the scanner `uuid`, or says in
// a short phrase why it must not be used ("it belongs to scanner {}", ...);
// callers put the phrase into sentences of their own. Logs nothing.
Result<Calibration, std::string> parse_calibration_record(std::string_view text, const scanners::ScannerUuid& uuid);

// The record as stored: pretty-printed JSON in the fixed key order, one
// line feed at the end. A rotation whose degrees are not finite cannot be
// stored (the reader requires a number there), so it fails instead of
// writing a record no one could read back.
Result<std::string> serialize_calibration(const Calibration& calibration);

// The SHA-256 digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Two digests are the same, hexadecimal letters compared without case.
bool same_digest(std::string_view a, std::string_view b);

// "uniformity-" ... ".tiff", 11 to 64 bytes of ASCII letters, digits, "-",
// "." and "_". Files whose names fail it are never treated as flat fields.
bool is_flat_field_image_name(std::string_view name);

}  // namespace ostrel::pipeline
