// A full tables bundle for tests and benchmarks, made from the records'
// built-in values and written through the record writer. The curves and
// colour tables hold simple stand-in values of the built-in sizes, apart
// from the built-in document's own (builtin_tables.h): every integer
// curve counts 0, 1, 2, ..., every float curve runs from 0 towards 1,
// `std_lut` rises from 32 to 960, `lut3d` is the identity grid and `lut8`
// counts 0 to 255.
#pragma once

#include "legacy/tables/bundle.h"

#include <string>

namespace ostrel::legacy::testing {

// Every record's built-in values (each stage's builtin_k_...), the
// reference the built-in tables document and the loader are held to.
Constants builtin_constants();

Bundle full_test_bundle();

// The bundle in the tables file form.
std::string full_test_bundle_text();

// The bundle as a parsed value, for the built-in route.
records::Value full_test_bundle_value();

}  // namespace ostrel::legacy::testing
