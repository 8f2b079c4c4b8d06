// Text helpers shared by every layer: UTF-8 checks and the display form of
// floating-point numbers in user and log texts.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);

// Replaces each maximal invalid subpart with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Shortest round-trip digits, never in exponent form: 1.0 -> "1", 0.1f -> "0.1",
// 1e20 -> "100000000000000000000"; NaN -> "NaN", infinities -> "inf" / "-inf".
std::string disp(float x);
std::string disp(double x);

// Fixed-point text with n decimals ("{:.nf}"), but "NaN" for NaN.
std::string fixed(double x, int decimals);

}  // namespace ostrel
