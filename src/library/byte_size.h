// Sizes as the library dialogs show them, in decimal units.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::library {

// "999 B", "2 KB", "1000 KB", "1 MB", "1.1 GB": below 1,000 bytes the count;
// then whole KB and MB (1 KB = 1,000 bytes), then GB with one decimal. The
// unit is chosen before rounding, so 999,999 bytes read "1000 KB".
std::string format_byte_size(uint64_t bytes);

}  // namespace ostrel::library
