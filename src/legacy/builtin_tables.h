// The built-in Legacy tables: the engine's own compact document, expanded
// into a JSON value of the tables bundle's shape.
#pragma once

#include "base/result.h"
#include "records/json_value.h"

namespace ostrel::legacy {

// The expanded built-in tables, or why they cannot be had.
Result<records::Value> load_builtin_legacy_tables();

}  // namespace ostrel::legacy
