/*
 * Measures white space at either end of UTF-8 text by whole characters, so that trimming never
 * splits a multi-byte one.
 */
#include "scanners/device_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace ostrel::scanners {
namespace {

constexpr size_t max_utf8_bytes = 4;

// The length of the white-space character that ends `s`, or 0.
size_t unicode_space_before_end(std::string_view s) {
  // The match must fill the whole suffix. For text ending in a no-break space (C2 A0), the
  // one-byte suffix A0 is not a valid character and gives 0, then the two-byte suffix gives 2.
  for (size_t n = 1; n <= max_utf8_bytes && n <= s.size(); ++n) {
    if (unicode_space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto length = static_cast<int32_t>(std::min(s.size(), max_utf8_bytes));
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);  // c < 0: not a valid character
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<size_t>(i) : 0;
}

std::optional<std::string> trim_unicode_space(std::string_view s) {
  while (size_t n = unicode_space_at(s)) s.remove_prefix(n);
  while (size_t n = unicode_space_before_end(s)) s.remove_suffix(n);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace ostrel::scanners
