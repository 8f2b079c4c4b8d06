// The JSON writer of the record layer: the file form of every record.
// Objects and arrays put each member or element on its own line, indented
// two spaces a level; an empty object is "{}" and an empty array "[]";
// nothing follows the last closing brace. Strings are escaped as JSON
// requires and no more: "/" and non-ASCII text stay as they are.
// Floating-point numbers take the text of records/float_text.h, and a
// value that is not finite is written as null.
//
//   JsonWriter w;
//   w.begin_object();
//   w.key("name");  w.string("Portra");
//   w.key("pulse_us");
//   w.begin_array(); for (uint32_t p : pulses) w.number(p); w.end_array();
//   w.end_object();
//   std::string text = w.take();
//
// Writing goes to memory and cannot fail.
#pragma once

#include "records/json_value.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::records {

class JsonWriter {
 public:
  // Builds in a buffer kept per thread between documents, so that a large
  // text is not grown step by step from nothing each time it is written.
  JsonWriter();
  // Starts with room for about `bytes` of text.
  explicit JsonWriter(size_t bytes);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(std::string_view k);

  void null();
  void boolean(bool v);
  void string(std::string_view v);
  void number(float v);
  void number(double v);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void number(I v) {
    if constexpr (std::is_signed_v<I>) signed_number(static_cast<int64_t>(v));
    else unsigned_number(static_cast<uint64_t>(v));
  }
  // A whole generic value; object members in the value's key order.
  void value(const Value& v);

  [[nodiscard]] const std::string& text() const { return out_; }
  // The text, in a string of its own size.
  std::string take();

 private:
  void before_value();
  void newline_indent();
  void escaped(std::string_view s);
  void signed_number(int64_t v);
  void unsigned_number(uint64_t v);

  std::string out_;
  int depth_ = 0;
  bool fresh_ = false;      // the open container has no member yet
  bool after_key_ = false;  // a key was written; its value comes next
};

}  // namespace ostrel::records
