// A scanner's identity: three 32-bit words read from the scanner, and the
// two texts made of them. The 24-digit form names the scanner in the
// calibration record, log lines and folder names; the key form, with
// hyphens, is what the scanner list, the scan metadata and the film
// database hold. Records store the texts only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::scanners {

struct ScannerUuid {
  uint32_t w0 = 0;
  uint32_t w1 = 0;
  uint32_t w2 = 0;  // a check word over w0 and w1
  friend bool operator==(const ScannerUuid&, const ScannerUuid&) = default;
  // All three words 0: a scanner without an identity (the emulated one).
  [[nodiscard]] bool is_zero() const { return w0 == 0 && w1 == 0 && w2 == 0; }
};

// "{:08X}{:08X}{:08X}": 24 upper-case hexadecimal digits.
std::string uuid_hex24(const ScannerUuid& uuid);

// "{:08X}": w0 alone, the tag at the head of a session's stream log lines.
std::string session_tag(const ScannerUuid& uuid);

// "{:08X}-{:08X}-{:08X}": the scanner's key, 26 characters.
std::string uuid_key(const ScannerUuid& uuid);

// Either text form back to the words; hexadecimal digits of either case.
// None for any other text (a wrong length, a misplaced hyphen, a sign).
std::optional<ScannerUuid> parse_scanner_uuid(std::string_view text);

}  // namespace ostrel::scanners
