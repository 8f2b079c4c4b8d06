/*
 * Writes the three words as fixed-width upper-case hexadecimal and reads both full-length texts
 * back, one word at a time, giving no value as soon as the layout or a digit does not fit.
 */
#include "scanners/scanner_uuid.h"

#include <fmt/format.h>

namespace ostrel::scanners {
namespace {

// Eight hexadecimal digits, nothing else (from_chars would take fewer).
std::optional<uint32_t> parse_word(std::string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  uint32_t word = 0;
  for (const char c : digits) {
    uint32_t v = 0;
    if (c >= '0' && c <= '9') v = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') v = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') v = static_cast<uint32_t>(c - 'a' + 10);
    else return std::nullopt;
    // Eight digits of four bits fill the word exactly, so no bit is shifted out: "0000001A" gives
    // 1 * 16 + 10 = 26.
    word = word << 4 | v;
  }
  return word;
}

}  // namespace

std::string uuid_hex24(const ScannerUuid& uuid) {
  return fmt::format("{:08X}{:08X}{:08X}", uuid.w0, uuid.w1, uuid.w2);
}

std::string session_tag(const ScannerUuid& uuid) { return fmt::format("{:08X}", uuid.w0); }

std::string uuid_key(const ScannerUuid& uuid) {
  return fmt::format("{:08X}-{:08X}-{:08X}", uuid.w0, uuid.w1, uuid.w2);
}

std::optional<ScannerUuid> parse_scanner_uuid(std::string_view text) {
  // Word k starts at k * step: 0, 8, 16 without hyphens and 0, 9, 18 with them. The length is
  // tested first, which keeps text[8] and text[17] in range.
  size_t step = 0;  // from one word to the next
  if (text.size() == 24) step = 8;
  else if (text.size() == 26 && text[8] == '-' && text[17] == '-') step = 9;
  else return std::nullopt;
  const auto w0 = parse_word(text.substr(0, 8));
  const auto w1 = parse_word(text.substr(step, 8));
  const auto w2 = parse_word(text.substr(2 * step, 8));
  if (!w0 || !w1 || !w2) return std::nullopt;
  return ScannerUuid{*w0, *w1, *w2};
}

}  // namespace ostrel::scanners
