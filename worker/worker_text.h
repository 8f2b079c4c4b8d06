// The small text readers of the worker's command line and system files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::worker {

// Without the white space at either end.
std::string_view trim_blanks(std::string_view s);

// Decimal digits alone (one leading "+" when allowed), at most 64 bits.
std::optional<uint64_t> unsigned_decimal(std::string_view s, bool plus_allowed = false);

}  // namespace ostrel::worker
