// The built-in Legacy tables, loaded once for the render tests and
// benchmarks.
#pragma once

#include "legacy/builtin_tables.h"
#include "legacy/tables/loader.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::legacy::testing {

inline const LegacyTables& builtin_tables() {
  static const LegacyTables& tables = *[] {
    auto loaded = tables_from_builtin(load_builtin_legacy_tables());
    if (!loaded.ok()) {
      std::fprintf(stderr, "built-in tables: %s\n", loaded.error().chain().c_str());
      std::abort();
    }
    return new LegacyTables(std::move(loaded).value());
  }();
  return tables;
}

}  // namespace ostrel::legacy::testing
