// The validated tables: what the process's tables cell holds once a bundle
// has been decoded and checked, read-only from then on.
#pragma once

#include "base/result.h"
#include "legacy/tables/bundle.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables {
  Params params;
  Constants constants;
  KeyWidths keys;
  std::string provider;  // the bundle's provider, or "bundle" when it is empty
  std::array<uint32_t, 3> velket_gains{};  // the scanner gains' low 32 bits
  // The face templates, each flattened row by row.
  std::vector<I64List> templates_10;
  std::vector<I64List> templates_20;
};

// Checks a decoded bundle and turns it into the tables the engine runs on;
// the error is one message naming what is wrong.
Result<LegacyTables> validate_legacy_tables(Bundle bundle);

// Whether the tables hold what the subject step needs: a skin map and both
// sets of face templates.
bool has_subject_step(const LegacyTables& tables);

}  // namespace ostrel::legacy
