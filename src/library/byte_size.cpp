/*
 * Picks the unit from the exact integer count and only then rounds, so 1,234,567,890 bytes read
 * "1.2 GB".
 */
#include "library/byte_size.h"

#include <fmt/format.h>

namespace ostrel::library {

std::string format_byte_size(uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  if (bytes < 1'000) return fmt::format("{} B", bytes);
  if (bytes < 1'000'000) return fmt::format("{:.0f} KB", n / 1e3);
  if (bytes < 1'000'000'000) return fmt::format("{:.0f} MB", n / 1e6);
  return fmt::format("{:.1f} GB", n / 1e9);
}

}  // namespace ostrel::library
