/*
 * Checks and repairs UTF-8, escapes text for messages and prints floating-point numbers.
 * is_valid_utf8 and utf8_lossy walk the bytes with the same decoder, utf8_sequence, which reports
 * either a sequence's length or how many bad bytes to skip. Both disp overloads share one template
 * that rewrites to_chars output without its exponent. Nothing here keeps state between calls.
 */
#include "base/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace ostrel {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one; `consumed` gets the length of the maximal invalid subpart.
size_t utf8_sequence(std::string_view s, size_t i, size_t& consumed) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  size_t need;
  // Bounds for the second byte only. Four lead bytes narrow them: E0 and F0 would otherwise admit
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t t = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at 41 with consumed at 2, so the caller
    // decodes 41 afresh.
    consumed = k + 1;
  }
  return need + 1;
}

template <class F>
std::string disp_impl(F x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same F, so
  // widening a float to double first would print more digits.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // Split "d.ddde±N" into sign, digits and exponent, then write it out plainly.
  bool neg = false;
  size_t p = 0;
  if (sci[0] == '-') { neg = true; p = 1; }
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t k = p; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (exp < 0) {
    // 1.5e-03 has digits "15" and exp -3, so two zeros follow the point: 0.0015.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // 1.2e+03 needs exp + 1 = 4 whole digits and has two, so two zeros are appended: 1200.
    out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // 1.234e+01 puts the point after exp + 1 = 2 digits: 12.34.
    out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  if (out == "0") return neg ? "-0" : "0";
  return neg ? "-" + out : out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t consumed;
    const size_t n = utf8_sequence(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t consumed;
    const size_t n = utf8_sequence(bytes, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // consumed is at least 1, so the loop advances on bad input too.
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

std::string disp(float x) { return disp_impl(x); }
std::string disp(double x) { return disp_impl(x); }

std::string fixed(double x, int decimals) {
  if (std::isnan(x)) return "NaN";
  return fmt::format("{:.{}f}", x, decimals);
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character exists here, so find_last_not_of cannot return npos.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace ostrel
