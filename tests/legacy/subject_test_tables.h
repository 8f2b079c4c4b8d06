// The subject test bundle: the built-in tables with the synthetic skin map
// and face templates of data/subject (made by make_subject_tables.py) laid
// over them, so that the subject step runs. For tests and benchmarks.
#pragma once

#include "legacy/tables/validation.h"
#include "records/json_value.h"

#include <string>

namespace ostrel::legacy::testing {

// The expanded built-in tables with "skin_map", "templates_10" and
// "templates_20" replaced.
records::Value subject_test_bundle_value();

// The same in the tables file form.
std::string subject_test_bundle_text();

// The bundle, validated; loaded once.
const LegacyTables& subject_test_tables();

// The built-in tables, validated; loaded once.
const LegacyTables& builtin_test_tables();

}  // namespace ostrel::legacy::testing
