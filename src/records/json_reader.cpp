#include "records/json_reader.h"

#include "base/text_cut.h"

#include "base/text.h"
#include "records/messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace ostrel::records {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number that does not fit a floating-point type is too large
// (rather than too small): its decimal exponent is 0 or more.
bool decimal_is_large(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long int_digits = 0;  // significant digits before the point
  long long lead_zeros = 0;  // zeros after the point before the first other digit
  bool seen_nonzero = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_nonzero) continue;
      if (text[i] == '0') ++lead_zeros;
      else seen_nonzero = true;
    }
  }
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) exp = std::min(exp * 10 + (text[i] - '0'), 1000000LL);
    if (neg) exp = -exp;
  }
  const long long magnitude = int_digits > 0 ? int_digits - 1 + exp : -(lead_zeros + 1) + exp;
  return magnitude >= 0;
}

}  // namespace

size_t find_name(std::string_view name, const std::string_view* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (names[i] == name) return i;
  return count;
}

Reader::Reader(std::string_view text)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

std::string_view Reader::syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::expected_value: return "expected value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::key_must_be_string: return "key must be a string";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_unicode: return "invalid unicode code point";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex: return "unexpected end of hex escape";
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::recursion_limit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// ---- places and errors ----

bool Reader::fail_at(size_t index, std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_index_ = index;
  message_ = std::move(message);
  return false;
}

bool Reader::fail_here(Syntax s) { return fail_at(static_cast<size_t>(p_ - begin_), std::string(syntax_text(s))); }

bool Reader::fail_peek(Syntax s) {
  const auto len = static_cast<size_t>(end_ - begin_);
  return fail_at(std::min(len, static_cast<size_t>(p_ - begin_) + 1), std::string(syntax_text(s)));
}

bool Reader::fail(std::string message) { return fail_at(static_cast<size_t>(p_ - begin_), std::move(message)); }

size_t Reader::error_line() const {
  const char* i = begin_ + error_index_;
  return 1 + static_cast<size_t>(std::count(begin_, i, '\n'));
}

size_t Reader::error_column() const {
  const char* i = begin_ + error_index_;
  const char* line_start = i;
  while (line_start > begin_ && line_start[-1] != '\n') --line_start;
  return static_cast<size_t>(i - line_start);
}

std::string Reader::error_text() const {
  return message_ + " at line " + std::to_string(error_line()) + " column " + std::to_string(error_column());
}

bool Reader::fail_invalid_value(std::string_view unexpected, std::string_view expected) {
  return fail(invalid_value_text(unexpected, expected));
}

bool Reader::fail_invalid_length(size_t given, std::string_view expected) {
  return fail(invalid_length_text(given, expected));
}

bool Reader::fail_missing_field(std::string_view key) { return fail(missing_field_text(key)); }

bool Reader::fail_duplicate_field(std::string_view key) {
  // The place is where the record stopped reading: past the key and the
  // white space after it.
  skip_ws();
  return fail(duplicate_field_text(key));
}

bool Reader::fail_unknown_variant(std::string_view name, const std::string_view* names, size_t count) {
  return fail(unknown_variant_text(name, names, count));
}

bool Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek();
  if (failed_) return false;
  if (c < 0) return fail_peek(Syntax::eof_value);
  std::string what;
  switch (c) {
    case 'n':
      ++p_;
      if (!parse_ident("ull")) return false;
      what = "null";
      break;
    case 't':
      ++p_;
      if (!parse_ident("rue")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      ++p_;
      if (!parse_ident("alse")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      ++p_;
      std::string_view v;
      bool in_buf = false;
      if (!parse_str(scratch_, v, in_buf)) return false;
      what = "string " + quoted_for_message(v);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek(Syntax::expected_value);
      NumberToken tok;
      NumberValue v;
      if (!scan_number(tok) || !number_value(tok, v)) return false;
      what = v.kind == NumberValue::unsigned_integer ? describe_unsigned(v.u)
             : v.kind == NumberValue::signed_integer ? describe_signed(v.i)
                                                     : describe_float(v.d);
    }
  }
  return fail(invalid_type_text(what, expected));
}

// ---- white space and structure ----

void Reader::skip_ws() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

int Reader::peek() {
  if (failed_) return -1;
  skip_ws();
  if (pending_colon_) {
    pending_colon_ = false;
    if (p_ == end_ || *p_ != ':') {
      fail_peek(p_ == end_ ? Syntax::eof_object : Syntax::expected_colon);
      return -1;
    }
    ++p_;
    skip_ws();
  }
  return p_ == end_ ? -1 : static_cast<unsigned char>(*p_);
}

bool Reader::at_end() {
  skip_ws();
  return p_ == end_;
}

bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (p_ != end_) return fail_peek(Syntax::trailing_characters);
  return true;
}

bool Reader::depth_bit(const uint64_t* bits) const {
  const size_t word = depth_ >> 6;
  uint64_t w;
  if (word < 2) {
    w = bits[word];
  } else {
    const auto& deep = bits == first_ ? deep_first_ : deep_is_object_;
    w = word - 2 < deep.size() ? deep[word - 2] : 0;
  }
  return (w >> (depth_ & 63)) & 1;
}

void Reader::set_depth_bit(uint64_t* bits, bool on) {
  const uint64_t mask = uint64_t{1} << (depth_ & 63);
  const size_t word = depth_ >> 6;
  uint64_t* w;
  if (word < 2) {
    w = &bits[word];
  } else {
    auto& deep = bits == first_ ? deep_first_ : deep_is_object_;
    if (deep.size() <= word - 2) deep.resize(word - 1, 0);
    w = &deep[word - 2];
  }
  if (on) *w |= mask;
  else *w &= ~mask;
}

bool Reader::enter(bool object) {
  if (depth_ + 1 >= max_depth && !skipping_) return fail_peek(Syntax::recursion_limit);
  ++p_;
  ++depth_;
  set_depth_bit(first_, true);
  set_depth_bit(is_object_, object);
  return true;
}

bool Reader::begin_object() {
  if (peek() != '{') return fail_invalid_type("a map");
  return enter(true);
}

bool Reader::begin_array() {
  if (peek() != '[') return fail_invalid_type("a sequence");
  return enter(false);
}

bool Reader::next_key(std::string_view& key) {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_peek(Syntax::eof_object);
  char c = *p_;
  if (c == '}') return false;
  if (depth_bit(first_)) {
    set_depth_bit(first_, false);
  } else {
    if (c != ',') return fail_peek(Syntax::expected_object_comma_or_end);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_value);
    c = *p_;
  }
  if (c == '"') {
    ++p_;
    bool in_buf = false;
    if (!parse_str(key_buf_, key, in_buf)) return false;
    pending_colon_ = true;
    return true;
  }
  if (c == '}') return fail_peek(Syntax::trailing_comma);
  return fail_peek(Syntax::key_must_be_string);
}

bool Reader::end_object() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_peek(Syntax::eof_object);
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return true;
  }
  if (*p_ == ',') return fail_peek(Syntax::trailing_comma);
  return fail_peek(Syntax::trailing_characters);
}

bool Reader::next_element() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_peek(Syntax::eof_list);
  char c = *p_;
  if (c == ']') return false;
  if (depth_bit(first_)) {
    set_depth_bit(first_, false);
  } else {
    if (c != ',') return fail_peek(Syntax::expected_list_comma_or_end);
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_peek(Syntax::eof_value);
    c = *p_;
  }
  if (c == ']') return fail_peek(Syntax::trailing_comma);
  return true;
}

bool Reader::end_array() {
  if (failed_) return false;
  skip_ws();
  if (p_ == end_) return fail_peek(Syntax::eof_list);
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return true;
  }
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') return fail_peek(Syntax::trailing_comma);
  }
  return fail_peek(Syntax::trailing_characters);
}

// ---- scalars ----

bool Reader::parse_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (p_ == end_) return fail_here(Syntax::eof_value);
    if (*p_++ != *rest) return fail_here(Syntax::expected_ident);
  }
  return true;
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  ++p_;
  return parse_ident("ull");
}

bool Reader::read_bool(bool& out) {
  const int c = peek();
  if (c == 't') {
    ++p_;
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    ++p_;
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool Reader::read_string(std::string& out) {
  if (peek() != '"') return fail_invalid_type("a string");
  ++p_;
  std::string_view v;
  bool in_buf = false;
  if (!parse_str(out, v, in_buf)) return false;
  // A record's text is kept only as long as a person types one: a file of
  // megabytes in one title would otherwise be copied into every screen and
  // record that shows it.
  if (!in_buf) out.assign(v.data(), utf8_prefix_bytes(v, stored_text_max_bytes));
  else out.resize(utf8_prefix_bytes(out, stored_text_max_bytes));
  return true;
}

bool Reader::parse_hex4(uint16_t& out) {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_here(Syntax::eof_string);
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p_[k]);
    if (d < 0) ok = false;
    v = v * 16 + (d < 0 ? 0 : d);
  }
  p_ += 4;
  if (!ok) return fail_here(Syntax::invalid_escape);
  out = static_cast<uint16_t>(v);
  return true;
}

bool Reader::parse_escape(std::string& buf) {
  if (p_ == end_) return fail_here(Syntax::eof_string);
  switch (*p_++) {
    case '"': buf += '"'; return true;
    case '\\': buf += '\\'; return true;
    case '/': buf += '/'; return true;
    case 'b': buf += '\b'; return true;
    case 'f': buf += '\f'; return true;
    case 'n': buf += '\n'; return true;
    case 'r': buf += '\r'; return true;
    case 't': buf += '\t'; return true;
    case 'u': break;
    default: return fail_here(Syntax::invalid_escape);
  }
  uint16_t n = 0;
  if (!parse_hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(buf, n);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (p_ == end_) return fail_here(Syntax::eof_string);
  if (*p_++ != '\\') return fail_here(Syntax::unexpected_end_of_hex);
  if (p_ == end_) return fail_here(Syntax::eof_string);
  if (*p_++ != 'u') return fail_here(Syntax::unexpected_end_of_hex);
  uint16_t n2 = 0;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(Syntax::lone_leading_surrogate);
  append_utf8(buf, 0x10000 + ((static_cast<uint32_t>(n) - 0xD800) << 10) + (n2 - 0xDC00));
  return true;
}

bool Reader::parse_str(std::string& buf, std::string_view& view, bool& in_buf) {
  const char* start = p_;
  bool high = false;  // a byte of 0x80 or more: the text must then be checked as UTF-8
  in_buf = false;
  const auto finish_string = [&](std::string_view s) {
    view = s;
    if (high && !is_valid_utf8(s)) return fail_here(Syntax::invalid_unicode);
    return true;
  };
  // Plain bytes up to the closing quote: the text itself is the string.
  for (;;) {
    if (p_ == end_) return fail_here(Syntax::eof_string);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      const std::string_view s(start, static_cast<size_t>(p_ - start));
      ++p_;
      return finish_string(s);
    }
    if (c == '\\') break;
    if (c < 0x20) {
      ++p_;
      return fail_here(Syntax::control_character);
    }
    high |= c >= 0x80;
    ++p_;
  }
  // An escape: decode into buf from here on. Escapes give whole UTF-8
  // sequences, so checking the decoded text checks the raw bytes too.
  in_buf = true;
  buf.assign(start, static_cast<size_t>(p_ - start));
  for (;;) {
    if (p_ == end_) return fail_here(Syntax::eof_string);
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return finish_string(buf);
    }
    if (c == '\\') {
      ++p_;
      if (!parse_escape(buf)) return false;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      return fail_here(Syntax::control_character);
    }
    const char* run = p_;
    while (p_ != end_) {
      const auto b = static_cast<unsigned char>(*p_);
      if (b == '"' || b == '\\' || b < 0x20) break;
      high |= b >= 0x80;
      ++p_;
    }
    buf.append(run, static_cast<size_t>(p_ - run));
  }
}

// ---- numbers ----

bool Reader::scan_number(NumberToken& t) {
  const char* start = p_;
  t = NumberToken{};
  if (*p_ == '-') {
    t.negative = true;
    ++p_;
  }
  if (p_ == end_) return fail_here(Syntax::eof_value);
  const char first = *p_++;
  uint64_t m = 0;
  bool overflow = false;
  if (first == '0') {
    if (p_ != end_ && is_digit(*p_)) return fail_peek(Syntax::invalid_number);
  } else if (first >= '1' && first <= '9') {
    m = static_cast<uint64_t>(first - '0');
    while (p_ != end_ && is_digit(*p_)) {
      const auto d = static_cast<uint64_t>(*p_ - '0');
      if (!overflow) {
        if (m > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
        else m = m * 10 + d;
      }
      ++p_;
    }
  } else {
    return fail_here(Syntax::invalid_number);
  }
  bool integral = true;
  if (p_ != end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_) return fail_peek(Syntax::eof_value);
    if (!is_digit(*p_)) return fail_peek(Syntax::invalid_number);
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here(Syntax::eof_value);
    if (!is_digit(*p_++)) return fail_here(Syntax::invalid_number);
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  t.text = std::string_view(start, static_cast<size_t>(p_ - start));
  t.integral = integral;
  t.overflow = overflow;
  t.magnitude = m;
  return true;
}

bool Reader::read_number(NumberToken& out, std::string_view expected) {
  const int c = peek();
  if (c == '-' || is_digit(c)) return scan_number(out);
  return fail_invalid_type(expected);
}

template <class F>
bool Reader::float_from(const NumberToken& tok, F& out) {
  F x{};
  const auto res = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), x);
  if (res.ec == std::errc()) {
    out = x;
    return true;
  }
  // Out of the type's range: too small rounds to zero, too large is refused.
  if (decimal_is_large(tok.text)) return fail_here(Syntax::number_out_of_range);
  out = tok.negative ? -F(0) : F(0);
  return true;
}

bool Reader::number_value(const NumberToken& tok, NumberValue& out) {
  if (tok.integral && !tok.overflow) {
    if (!tok.negative) {
      out.kind = NumberValue::unsigned_integer;
      out.u = tok.magnitude;
      return true;
    }
    constexpr uint64_t min_magnitude = uint64_t{1} << 63;
    if (tok.magnitude != 0 && tok.magnitude <= min_magnitude) {
      out.kind = NumberValue::signed_integer;
      out.i = tok.magnitude == min_magnitude ? std::numeric_limits<int64_t>::min()
                                             : -static_cast<int64_t>(tok.magnitude);
      return true;
    }
  }
  out.kind = NumberValue::floating;
  return float_from(tok, out.d);
}

bool Reader::integer_from(const NumberToken& tok, int64_t lo, uint64_t hi, std::string_view type, uint64_t& u,
                          int64_t& i) {
  NumberValue v;
  if (!number_value(tok, v)) return false;
  switch (v.kind) {
    case NumberValue::unsigned_integer:
      if (v.u > hi) return fail_invalid_value(describe_unsigned(v.u), type);
      u = v.u;
      return true;
    case NumberValue::signed_integer:
      if (v.i < lo) return fail_invalid_value(describe_signed(v.i), type);
      i = v.i;
      return true;
    case NumberValue::floating: break;
  }
  return fail(invalid_type_text(describe_float(v.d), type));
}

bool Reader::read_float(float& out) {
  NumberToken tok;
  return read_number(tok, "f32") && float_from(tok, out);
}

bool Reader::read_float(double& out) {
  NumberToken tok;
  return read_number(tok, "f64") && float_from(tok, out);
}

// ---- whole values ----

bool Reader::read_value(Value& out) {
  const int c = peek();
  if (failed_) return false;
  if (c < 0) return fail_peek(Syntax::eof_value);
  switch (c) {
    case 'n':
      ++p_;
      out = nullptr;
      return parse_ident("ull");
    case 't':
      ++p_;
      out = true;
      return parse_ident("rue");
    case 'f':
      ++p_;
      out = false;
      return parse_ident("alse");
    case '"': {
      ++p_;
      std::string_view v;
      bool in_buf = false;
      if (!parse_str(scratch_, v, in_buf)) return false;
      out = std::string(v);
      return true;
    }
    case '[': {
      if (!enter(false)) return false;
      out = Value::array();
      while (next_element()) {
        out.push_back(nullptr);
        if (!read_value(out.back())) return false;
      }
      return end_array();
    }
    case '{': {
      if (!enter(true)) return false;
      out = Value::object();
      std::string_view key;
      while (next_key(key)) {
        // A key given twice keeps its later value.
        if (!read_value(out[std::string(key)])) return false;
      }
      return end_object();
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) return fail_peek(Syntax::expected_value);
  NumberToken tok;
  NumberValue v;
  if (!scan_number(tok) || !number_value(tok, v)) return false;
  if (v.kind == NumberValue::unsigned_integer) out = v.u;
  else if (v.kind == NumberValue::signed_integer) out = v.i;
  else out = v.d;
  return true;
}

bool Reader::skip_value(std::string_view& text) {
  if (peek() < 0) return skip_value();  // fails with the reader's own message
  const char* start = p_;
  if (!skip_value()) return false;
  text = std::string_view(start, static_cast<size_t>(p_ - start));
  return true;
}

bool Reader::skip_value() {
  const size_t base = depth_;
  const bool outer_skip = skipping_;
  skipping_ = true;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{skipping_, outer_skip};
  for (;;) {
    const int c = peek();
    if (failed_) return false;
    if (c < 0) return fail_peek(Syntax::eof_value);
    bool ok = true;
    switch (c) {
      case 'n': ++p_; ok = parse_ident("ull"); break;
      case 't': ++p_; ok = parse_ident("rue"); break;
      case 'f': ++p_; ok = parse_ident("alse"); break;
      case '"': {
        ++p_;
        std::string_view v;
        bool in_buf = false;
        ok = parse_str(scratch_, v, in_buf);
        break;
      }
      case '[': ok = enter(false); break;
      case '{': ok = enter(true); break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek(Syntax::expected_value);
        NumberToken tok;
        ok = scan_number(tok);
      }
    }
    if (!ok) return false;
    // Move to the next value to skip, closing the containers that end here.
    for (;;) {
      if (depth_ == base) return true;
      if (depth_bit(is_object_)) {
        std::string_view key;
        if (next_key(key)) break;
        if (!end_object()) return false;
      } else {
        if (next_element()) break;
        if (!end_array()) return false;
      }
    }
  }
}

// ---- stored enumerations ----

bool Reader::read_unit_variant(const std::string_view* names, size_t count, size_t& index) {
  const int c = peek();
  if (failed_) return false;
  if (c == '"') {
    ++p_;
    std::string_view name;
    bool in_buf = false;
    if (!parse_str(scratch_, name, in_buf)) return false;
    index = find_name(name, names, count);
    if (index == count) return fail_unknown_variant(name, names, count);
    return true;
  }
  if (c != '{') return c < 0 ? fail_peek(Syntax::eof_value) : fail_peek(Syntax::expected_value);
  if (!enter(true)) return false;
  if (peek() != '"') return fail_invalid_type("variant identifier");
  ++p_;
  std::string_view name;
  bool in_buf = false;
  if (!parse_str(key_buf_, name, in_buf)) return false;
  index = find_name(name, names, count);
  if (index == count) return fail_unknown_variant(name, names, count);
  pending_colon_ = true;
  if (!take_null()) return failed_ ? false : fail_invalid_type("unit");
  skip_ws();
  if (p_ == end_) return fail_here(Syntax::eof_object);
  if (*p_ != '}') return fail_here(Syntax::expected_value);
  ++p_;
  --depth_;
  return true;
}

}  // namespace ostrel::records
