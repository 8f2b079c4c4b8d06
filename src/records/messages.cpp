/*
 * Builds the wording of the record layer's errors as plain strings, without any place in the text.
 * A caller usually joins two parts: what was found, named by the describe functions, and what was
 * expected, such as a struct text. Keeping both here gives the text reader and the value readers
 * the same messages.
 */
#include "records/messages.h"

#include "base/text.h"
#include "records/float_text.h"
#include "records/json_value.h"

#include <fmt/format.h>

namespace ostrel::records {

std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value_text(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length_text(size_t given, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", given, expected);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_text(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// names must point to at least count entries; with a count of 0 it is not read. Two names are
// joined by "or", three or more follow "one of" with commas.
std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count) {
  if (count == 0) return fmt::format("unknown variant `{}`, there are no variants", name);
  std::string expected;
  if (count == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (count == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

std::string describe_unsigned(uint64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_signed(int64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_float(double v) { return fmt::format("floating point `{}`", float_text(v)); }

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_text(std::string_view name, size_t fields) {
  // Only a count of exactly 1 drops the plural "s", so 0 gives "0 elements".
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

// Names scalars with their content, but arrays and objects by kind alone, which keeps the message
// short however large the value is.
std::string describe_value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers share one wording but are fetched by their own types, so
    // 18446744073709551615 keeps its digits and does not turn into -1.
    case Value::value_t::number_unsigned: return describe_unsigned(v.get<uint64_t>());
    case Value::value_t::number_integer: return describe_signed(v.get<int64_t>());
    case Value::value_t::number_float: return describe_float(v.get<double>());
    case Value::value_t::string: return "string " + quoted_for_message(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "byte array";
  }
}

}  // namespace ostrel::records
