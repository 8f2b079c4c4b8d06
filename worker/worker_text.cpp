/*
 * Trims and parses short text without allocating; a trimmed view still points into the caller's
 * characters, so it must not outlive them.
 */
#include "worker/worker_text.h"

#include <limits>

namespace ostrel::worker {

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> unsigned_decimal(std::string_view s, bool plus_allowed) {
  if (plus_allowed && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a final 5 gives
    // the 64-bit maximum, and a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace ostrel::worker
