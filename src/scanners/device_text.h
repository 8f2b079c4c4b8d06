// Texts that come from the scanner: Unicode white space (ICU's
// u_isUWhiteSpace), which its factory record is trimmed of and its log lines
// are split at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::scanners {

// The length in bytes of the Unicode white-space character (UTF-8) that
// starts `s`, or 0 when it starts with something else or is empty.
size_t unicode_space_at(std::string_view s);

// `s` without white space at either end; none when nothing is left.
std::optional<std::string> trim_unicode_space(std::string_view s);

}  // namespace ostrel::scanners
