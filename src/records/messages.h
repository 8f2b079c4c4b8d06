// The texts of the record layer's errors, shared by the text reader (which
// adds " at line {} column {}") and the readers over parsed values (which
// give the message alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::records {

// "invalid type: {}, expected {}"
std::string invalid_type_text(std::string_view unexpected, std::string_view expected);
// "invalid value: {}, expected {}"
std::string invalid_value_text(std::string_view unexpected, std::string_view expected);
// "invalid length {}, expected {}"
std::string invalid_length_text(size_t given, std::string_view expected);
// "missing field `{}`", "duplicate field `{}`"
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "unknown variant `{}`, expected {}", the names given as "`a`", "`a` or
// `b`" or "one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view name, const std::string_view* names, size_t count);

// How numbers are named in those texts: "integer `5`", "integer `-1`",
// "floating point `1.5`".
std::string describe_unsigned(uint64_t v);
std::string describe_signed(int64_t v);
std::string describe_float(double v);

// "struct {name}" and "struct {name} with {n} elements" (or "1 element").
std::string struct_text(std::string_view name);
std::string struct_with_text(std::string_view name, size_t fields);

}  // namespace ostrel::records
