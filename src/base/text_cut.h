// Texts cut to a length without splitting a character: what a stored text
// may hold, and what a line on screen shows of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// The most bytes a text of a record or settings file keeps: more than a
// person types into any field (a path is at most 4,095 bytes), so that a
// file cannot make every screen that shows one of its texts carry
// megabytes of it.
inline constexpr size_t stored_text_max_bytes = 4096;

// The length of the longest start of `text` of at most `max_bytes` bytes
// that ends between two UTF-8 characters.
size_t utf8_prefix_bytes(std::string_view text, size_t max_bytes);

// The first `chars` characters of `text` (read as UTF-8, invalid bytes
// replaced), followed by "…" when anything was left off.
std::string first_chars(std::string_view text, size_t chars);

}  // namespace ostrel
