#include "legacy/builtin_tables.h"

namespace ostrel::legacy {

// This build carries no built-in tables document yet: only a tables bundle
// file named by OSTREL_LEGACY_TABLES loads.
Result<records::Value> load_builtin_legacy_tables() {
  return fail(
      "this build carries no built-in Legacy tables; set OSTREL_LEGACY_TABLES to the path of a tables bundle file");
}

}  // namespace ostrel::legacy
