/*
 * Builds the stored text of a float by letting std::to_chars find the shortest digits, then
 * splitting them from the exponent and placing the point by hand.
 */
#include "records/float_text.h"

#include <charconv>
#include <cmath>

namespace ostrel::records {
namespace {

// F stays the caller's own type, since widening a float 0.1 to double would give many more digits.
template <class F>
void append_float_impl(std::string& out, F x) {
  // NaN and infinity must leave early: their text has no 'e', which the digit loop below relies on
  // to stop.
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  // Shortest round-trip digits in scientific form, "-d.ddde-NN", then
  // rewritten into the stored form.
  char sci[48];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[n++] = *p++;
  }
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;  // sign
  int exp = 0;
  while (p < res.ptr) exp = exp * 10 + (*p++ - '0');
  if (neg_exp) exp = -exp;

  if (exp < -5 || exp >= 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    if (exp < 0) out += '-';
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
    out.append(eb, er.ptr);
  } else if (exp >= 0) {
    // For 1234.5 the digits are 12345 and exp is 3, so four go before the point; 100 has one digit
    // and gains two zeros.
    const int whole = exp + 1;  // digits before the point
    if (n <= whole) {
      out.append(digits, n);
      out.append(whole - n, '0');
      out += ".0";
    } else {
      out.append(digits, whole);
      out += '.';
      out.append(digits + whole, n - whole);
    }
  } else {
    // For 0.00001 exp is -5, which puts four zeros before the digit 1.
    out += "0.";
    out.append(-exp - 1, '0');
    out.append(digits, n);
  }
}

}  // namespace

void append_float(std::string& out, float x) { append_float_impl(out, x); }
void append_float(std::string& out, double x) { append_float_impl(out, x); }

std::string float_text(float x) {
  std::string s;
  append_float(s, x);
  return s;
}

std::string float_text(double x) {
  std::string s;
  append_float(s, x);
  return s;
}

}  // namespace ostrel::records
