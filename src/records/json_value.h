// The generic JSON value: for records (or parts of records) that are read
// from an already parsed value, and for keys a record keeps without knowing
// them. Objects are ordered by the bytes of their keys; a key given twice
// keeps its later value. Numbers keep their kind: non-negative integers as
// unsigned, negative integers as signed, everything else as double.
//
// Values are made by Reader::read_value (records/json_reader.h), which gives
// the record layer's own messages and places, and written by
// JsonWriter::value (records/json_writer.h) in the record file form.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ostrel::records {

using Value = nlohmann::json;

// How a value is named in "invalid type: {}, expected {}": "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
std::string describe_value(const Value& v);

}  // namespace ostrel::records
