#include "scanners/device_text.h"

namespace ostrel::scanners {
namespace {

// The length of the white-space character that ends `s`, or 0.
size_t unicode_space_before_end(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (unicode_space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;  // U+0085, U+00A0
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80")) {
    return 3;  // U+1680, U+2028, U+2029, U+202F, U+205F, U+3000
  }
  if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;  // U+2000 to U+200A
  }
  return 0;
}

std::optional<std::string> trim_unicode_space(std::string_view s) {
  while (size_t n = unicode_space_at(s)) s.remove_prefix(n);
  while (size_t n = unicode_space_before_end(s)) s.remove_suffix(n);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace ostrel::scanners
