// Text helpers shared by every layer: UTF-8 checks, the quoted form of a
// text inside a message and the display form of floating-point numbers in
// user and log texts.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A text as a message shows it: between double quotes, with double quotes
// and backslashes escaped by a backslash, "\n", "\r", "\t" and "\0" for
// those characters and "\u{hex}" for every other control character (below
// 0x20, and 0x7F). Other bytes, non-ASCII ones included, stay as they are,
// so a caller that may hold invalid UTF-8 passes utf8_lossy's text.
std::string quoted_for_message(std::string_view text);

// The text without the blanks around it: space, tab, line feed, carriage
// return, form feed and vertical tab.
std::string_view trim_blanks(std::string_view text);

// Shortest round-trip digits, never in exponent form: 1.0 -> "1", 0.1f -> "0.1",
// 1e20 -> "100000000000000000000"; NaN -> "NaN", infinities -> "inf" / "-inf".
std::string disp(float x);
std::string disp(double x);

// Fixed-point text with n decimals ("{:.nf}"), but "NaN" for NaN.
std::string fixed(double x, int decimals);

}  // namespace ostrel
