// The built-in Legacy tables: the engine's own compact document (schema
// "ostrel-legacy-own/1", written by builtin/generate_builtin_tables.py and
// compiled into the program), expanded into a JSON value of the tables
// bundle's shape. Used by the tables loader when OSTREL_LEGACY_TABLES is
// not set.
#pragma once

#include "base/result.h"
#include "records/json_value.h"

#include <string_view>

namespace ostrel::legacy {

// The expanded built-in tables, or why they cannot be had.
Result<records::Value> load_builtin_legacy_tables();

// The same expansion of any own-form document text: parse errors under
// "parsing the built-in Legacy tables", a table's knot error under
// "table {name}", the rest as they are.
Result<records::Value> expand_own_tables(std::string_view text);

// The compiled-in document.
std::string_view builtin_tables_text();

}  // namespace ostrel::legacy
