// The validated tables: what the process's tables cell holds once a bundle
// has been decoded and checked, read-only from then on. Validation checks
// the shapes the engine relies on, converts the colour tables, builds the
// hd table, the gradation curve sets and the flattened face templates, and
// refuses a bundle that would make the engine divide by zero or index past
// the end of a curve.
#pragma once

#include "base/result.h"
#include "legacy/tables/bundle.h"
#include "legacy/tables/lookup_tables.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables {
  Params params;
  ColourTables colour;
  // The colour cube again, node by node for the renderer: node (x, y, z) at
  // (z * N + y) * N + x holds its R, G, B values and a 0 as four floats.
  std::vector<float> lut3d_nodes;
  std::vector<float> hd_table;  // 4,096 entries from hd_curve and the hd constants
  GradLuts grad_luts;           // one curve set for each grad preset
  // The face templates, each flattened row by row; none or four a set.
  std::vector<I64List> templates_10;
  std::vector<I64List> templates_20;
  std::string provider;  // the bundle's provider, or "bundle" when it is empty
  Constants constants;
  KeyWidths keys;
  // The scanner gains for the roll analysis and the renderer: the bundle's
  // values, each cut to its low 32 bits.
  std::array<int32_t, 3> velket_gains{};
};

// Checks a decoded bundle and turns it into the tables the engine runs on;
// the error is one message naming what is wrong. Takes the bundle over.
Result<LegacyTables> validate_legacy_tables(Bundle bundle);

// Whether the tables hold what the subject step needs: a skin map and both
// sets of face templates.
bool has_subject_step(const LegacyTables& tables);

}  // namespace ostrel::legacy
