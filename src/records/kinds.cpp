/*
 * Holds the non-template parts of the kinds: matching an enumeration's name in a parsed value, and
 * reading text that may also be given as an integer. unit_variant_from_value() builds on
 * variant_from_value() and adds the name lookup and the null check.
 */
#include "records/kinds.h"

#include <fmt/format.h>

namespace ostrel::records {

// On success name and data point into v, so v must outlive them unchanged.
bool variant_from_value(const Value& v, std::string_view& name, const Value*& data, std::string& error) {
  data = nullptr;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
    return true;
  }
  if (!v.is_object()) return value_invalid_type(v, "string or map", error);
  if (v.size() != 1) return value_error(error, invalid_value_text("map", "map with a single key"));
  name = v.begin().key();
  data = &v.begin().value();
  return true;
}

bool unit_variant_from_value(const Value& v, const std::string_view* names, size_t count, size_t& index,
                             std::string& error) {
  std::string_view name;
  const Value* data = nullptr;
  if (!variant_from_value(v, name, data, error)) return false;
  index = find_name(name, names, count);
  // An index equal to count means not found. The name is checked before the data, so an unknown
  // name is reported first.
  if (index == count) return value_error(error, unknown_variant_text(name, names, count));
  if (data && !data->is_null()) return value_invalid_type(*data, "unit", error);
  return true;
}

bool TextOrInteger::read(Reader& r, std::string& out) {
  static constexpr std::string_view expected = "a string or integer";
  const int c = r.peek();
  if (c == '"') return r.read_string(out);
  if (c != '-' && !(c >= '0' && c <= '9')) return r.fail_invalid_type(expected);
  NumberToken tok;
  NumberValue v;
  if (!r.read_number(tok, expected) || !r.number_value(tok, v)) return false;
  switch (v.kind) {
    case NumberValue::unsigned_integer: out = fmt::format("{}", v.u); return true;
    case NumberValue::signed_integer: out = fmt::format("{}", v.i); return true;
    case NumberValue::floating: break;
  }
  return r.fail(invalid_type_text(describe_float(v.d), expected));
}

bool TextOrInteger::from_value(const Value& v, std::string& out, std::string& error) {
  // The unsigned test must precede is_number_integer(), which is also true for unsigned values:
  // 18446744073709551615 would otherwise come out as "-1".
  if (v.is_string()) out = v.get_ref<const std::string&>();
  else if (v.is_number_unsigned()) out = fmt::format("{}", v.get<uint64_t>());
  else if (v.is_number_integer()) out = fmt::format("{}", v.get<int64_t>());
  else return value_invalid_type(v, "a string or integer", error);
  return true;
}

}  // namespace ostrel::records
