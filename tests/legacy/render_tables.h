// The built-in Legacy tables, loaded once for the render tests and
// benchmarks.
#pragma once

#include "legacy/builtin_tables.h"
#include "legacy/render_params.h"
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

// A frame with Legacy decisions that exercise every step.
inline PreviewParams legacy_frame() {
  PreviewParams p;
  LegacyRenderParams& l = p.legacy;
  l.ref = {0.9f, 0.8f, 0.7f};
  l.off = {100, 120, 140};
  l.gains = {738, 1024, 717};
  l.slope = {1024, 1000, 980};
  l.goff = {20, -10, 0};
  l.v = {5, 0, -5};
  l.a0 = 100;
  l.gk = 1200;
  l.aim = 450;
  l.keys = {3, -2, 0};
  l.hd_shift = 50;
  l.hd_on = 1;
  return p;
}

}  // namespace ostrel::legacy::testing
