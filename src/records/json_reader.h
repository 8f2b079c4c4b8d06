// The JSON reader of the record layer: a pull reader over the whole text of
// a file that knows the line and column of every byte, so that every error
// reads "{message} at line {L} column {C}".
//
// It keeps no state beyond the text and its place, allocates nothing for
// keys or strings without escapes, and stops at the first error: every
// function returns false from then on and error_text() holds the message.
//
//   Reader r(text);
//   if (r.peek() != '{') return r.fail_invalid_type("struct Thing");
//   if (!r.begin_object()) return false;
//   std::string_view key;
//   while (r.next_key(key)) {
//     if (key == "name") { if (!r.read_string(thing.name)) return false; }
//     else if (!r.skip_value()) return false;
//   }
//   if (!r.end_object()) return false;   // also false when next_key failed
//
// Record types are not read by hand like this: see records/record.h.
#pragma once

#include "records/json_value.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel::records {

// A number as it stands in the text, checked against the JSON grammar.
struct NumberToken {
  std::string_view text;
  bool negative = false;
  bool integral = false;   // no fraction and no exponent
  bool overflow = false;   // integral, but its magnitude exceeds u64
  uint64_t magnitude = 0;  // of an integral number without overflow
};

// The value a number stands for: an integer where it is one that fits
// (u64, or i64 when negative; "-0" is the float -0.0), a double otherwise.
struct NumberValue {
  enum Kind { unsigned_integer, signed_integer, floating } kind = unsigned_integer;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
};

// The type names that number errors expect ("u32", "f32", ...).
template <class T>
constexpr std::string_view number_type_name() {
  if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_unsigned_v<T>) {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  }
}

// The index of `name` among `names`, or `count` when it is not there.
size_t find_name(std::string_view name, const std::string_view* names, size_t count);

class Reader {
 public:
  // Arrays and objects may nest 127 levels; the 128th is refused.
  static constexpr size_t max_depth = 128;

  // The text must outlive the reader; a temporary string would not.
  explicit Reader(std::string_view text);
  explicit Reader(const char* text) : Reader(std::string_view(text)) {}
  explicit Reader(std::string&& text) = delete;

  // The first byte of the next value after white space (and after the ":"
  // that follows a key), without taking it; -1 at the end of the text or
  // after an error.
  int peek();
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] bool at_end();  // only white space is left

  // Scalars. Each takes the whole value or fails with the record layer's
  // message ("invalid type: ..., expected a string", ...).
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  template <class Int>
    requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
  bool read_integer(Int& out);
  bool read_float(float& out);
  bool read_float(double& out);
  // Takes a null if one stands next; false (nothing taken) otherwise. A
  // misspelt null fails, which callers see through failed().
  bool take_null();
  // The number next in the text; anything else fails as invalid type.
  bool read_number(NumberToken& out, std::string_view expected);
  // Converts a scanned number; fails with "number out of range" when it
  // overflows a double.
  bool number_value(const NumberToken& tok, NumberValue& out);

  // A stored enumeration's variant without data: its name as a string, or
  // an object of one member whose key is the name and whose value is null.
  // `index` is the name's place among `names`.
  bool read_unit_variant(const std::string_view* names, size_t count, size_t& index);

  // Any well-formed value, whole.
  bool read_value(Value& out);
  // Any well-formed value, thrown away; it does not recurse, and its
  // nesting is not held to the limit (only values that are read are).
  bool skip_value();
  // The same, giving the value's own bytes (from its first byte to its
  // last), which the text must outlive as it does the reader.
  bool skip_value(std::string_view& text);

  // Objects: begin_object takes the "{" (peek() must have shown it);
  // next_key gives each key in turn (the view lasts until the next key) and
  // returns false at the closing brace or on an error; end_object takes
  // the "}".
  bool begin_object();
  bool next_key(std::string_view& key);
  bool end_object();
  // Arrays: next_element returns true while an element follows (the
  // element itself is read by the caller); end_array takes the "]" and
  // refuses further elements ("trailing characters", "trailing comma").
  bool begin_array();
  bool next_element();
  bool end_array();

  // Refuses the whole text unless only white space is left.
  bool finish();

  // Errors. Each records the message with the place and returns false.
  // invalid type names the value next in the text, taking it when it is a
  // scalar so that the place is its end.
  bool fail_invalid_type(std::string_view expected);
  bool fail_invalid_value(std::string_view unexpected, std::string_view expected);
  bool fail_invalid_length(size_t given, std::string_view expected);
  bool fail_missing_field(std::string_view key);
  bool fail_duplicate_field(std::string_view key);
  // "unknown variant `{}`, expected {}" with the names listed as serde does.
  bool fail_unknown_variant(std::string_view name, const std::string_view* names, size_t count);
  // A message of the caller's own at the current place.
  bool fail(std::string message);

  // "{message} at line {L} column {C}".
  [[nodiscard]] std::string error_text() const;
  [[nodiscard]] const std::string& error_message() const { return message_; }
  [[nodiscard]] size_t error_line() const;
  [[nodiscard]] size_t error_column() const;

  // The syntax messages.
  enum class Syntax : uint8_t {
    eof_value, eof_list, eof_object, eof_string, expected_value, expected_colon,
    expected_list_comma_or_end, expected_object_comma_or_end, expected_ident,
    key_must_be_string, trailing_comma, trailing_characters, invalid_number,
    number_out_of_range, invalid_escape, invalid_unicode, lone_leading_surrogate,
    unexpected_end_of_hex, control_character, recursion_limit,
  };
  static std::string_view syntax_text(Syntax s);

 private:
  void skip_ws();
  bool fail_at(size_t index, std::string message);
  bool fail_here(Syntax s);   // at the bytes taken so far
  bool fail_peek(Syntax s);   // at the byte next in the text
  bool enter(bool object);
  bool parse_ident(const char* rest);
  bool scan_number(NumberToken& out);
  // After the opening quote: the string's content. `view` points into the
  // text when there is no escape (in_buf false), else into `buf`.
  bool parse_str(std::string& buf, std::string_view& view, bool& in_buf);
  bool parse_escape(std::string& buf);
  bool parse_hex4(uint16_t& out);
  bool integer_from(const NumberToken& tok, int64_t lo, uint64_t hi, std::string_view type,
                    uint64_t& u, int64_t& i);
  template <class F>
  bool float_from(const NumberToken& tok, F& out);
  bool depth_bit(const uint64_t* bits) const;
  void set_depth_bit(uint64_t* bits, bool on);

  const char* begin_;
  const char* p_;
  const char* end_;
  size_t depth_ = 0;
  bool pending_colon_ = false;
  bool failed_ = false;
  uint64_t first_[2] = {0, 0};      // per depth: no element or key yet
  uint64_t is_object_[2] = {0, 0};  // per depth: object (else array)
  // Skipped values may nest deeper than the limit: their levels past the
  // first 128 keep these bits here (words 2, 3, ... of the arrays above).
  std::vector<uint64_t> deep_first_;
  std::vector<uint64_t> deep_is_object_;
  bool skipping_ = false;
  std::string key_buf_;
  std::string scratch_;
  std::string message_;
  size_t error_index_ = 0;
};

template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
bool Reader::read_integer(Int& out) {
  NumberToken tok;
  if (!read_number(tok, number_type_name<Int>())) return false;
  uint64_t u = 0;
  int64_t i = 0;
  const int64_t lo = static_cast<int64_t>(std::numeric_limits<Int>::min());
  const uint64_t hi = static_cast<uint64_t>(std::numeric_limits<Int>::max());
  if (!integer_from(tok, lo, hi, number_type_name<Int>(), u, i)) return false;
  out = tok.negative ? static_cast<Int>(i) : static_cast<Int>(u);
  return true;
}

}  // namespace ostrel::records
