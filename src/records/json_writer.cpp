/*
 * Builds JSON text by appending to one string, with no tree in between. Each value goes through
 * before_value(), which works out what must precede it from three fields: depth_ tells whether a
 * container is open, fresh_ whether a comma is due, and after_key_ whether key() has already
 * placed it. Callers must balance begin and end calls and follow each key with exactly one value.
 */
#include "records/json_writer.h"

#include "base/text.h"
#include "records/float_text.h"

#include <charconv>
#include <cmath>

namespace ostrel::records {
namespace {

// The buffer a thread's last document was built in. Buffers beyond the cap
// are let go, so that one huge document does not hold its memory for ever.
constexpr size_t kept_buffer_cap = 8u << 20;
thread_local std::string kept_buffer;

}  // namespace

JsonWriter::JsonWriter() {
  // Takes over the kept allocation; clear() then drops the old text.
  out_ = std::move(kept_buffer);
  out_.clear();
}

JsonWriter::JsonWriter(size_t bytes) : JsonWriter() { out_.reserve(bytes); }

JsonWriter::~JsonWriter() {
  if (out_.capacity() > kept_buffer.capacity() && out_.capacity() <= kept_buffer_cap) kept_buffer = std::move(out_);
}

// Copies rather than moves, so that out_ keeps its capacity for the destructor to hand back.
std::string JsonWriter::take() { return std::string(out_); }

void JsonWriter::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  // An element of an open array.
  if (!fresh_) out_ += ',';
  fresh_ = false;
  newline_indent();
}

void JsonWriter::key(std::string_view k) {
  if (!fresh_) out_ += ',';
  fresh_ = false;
  newline_indent();
  escaped(k);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  fresh_ = true;
}

void JsonWriter::end_object() {
  --depth_;
  // The depth is already lowered, so the brace aligns with the line that opened the object.
  if (!fresh_) newline_indent();
  out_ += '}';
  // The closed object now counts as a member of its parent, so a following sibling gets a comma,
  // even after "{}".
  fresh_ = false;
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  fresh_ = true;
}

void JsonWriter::end_array() {
  --depth_;
  if (!fresh_) newline_indent();
  out_ += ']';
  fresh_ = false;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::string(std::string_view v) {
  before_value();
  escaped(v);
}

void JsonWriter::number(float v) {
  before_value();
  if (std::isfinite(v)) append_float(out_, v);
  else out_ += "null";
}

void JsonWriter::number(double v) {
  before_value();
  if (std::isfinite(v)) append_float(out_, v);
  else out_ += "null";
}

void JsonWriter::signed_number(int64_t v) {
  before_value();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_number(uint64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::escaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const size_t mark = out_.size();
  out_ += '"';
  bool non_ascii = false;
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) non_ascii = true;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain run before the escape. For a"b the quote is at i = 1: "a" is copied, run
    // becomes 2, and "b" is left for the append after the loop.
    out_.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 15];
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
  // Pure ASCII is valid UTF-8, so the full check runs only if a high byte was seen.
  if (non_ascii && !is_valid_utf8(s)) {
    // Texts are checked where they come in; should one slip through, its
    // bytes that are not UTF-8 become U+FFFD so that the file stays readable.
    out_.resize(mark);
    escaped(utf8_lossy(s));
  }
}

void JsonWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); return;
    case Value::value_t::boolean: boolean(v.get<bool>()); return;
    case Value::value_t::number_unsigned: unsigned_number(v.get<uint64_t>()); return;
    case Value::value_t::number_integer: signed_number(v.get<int64_t>()); return;
    case Value::value_t::number_float: number(v.get<double>()); return;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      return;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      return;
    // Binary and discarded values have no JSON form.
    default: null(); return;
  }
}

}  // namespace ostrel::records
