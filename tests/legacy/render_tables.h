// The built-in Legacy tables, loaded once for the render tests and
// benchmarks.
#pragma once

#include "legacy/builtin_tables.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/render_params.h"
#include "legacy/tables/loader.h"

#include <algorithm>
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

// The built-in tables with a colour cube that reaches past both ends of the
// output curves' 0..255: along its own axis each channel's node values run
// from -64 at the first node to 320 at the last, whatever the other two
// inputs. The output curves differ from channel to channel (entry k of
// channel c is 60 c + k / 2), so a curve read at the wrong place shows.
inline LegacyTables overreaching_cube_tables() {
  LegacyTables t = builtin_tables();
  const size_t n = t.colour.lut3d_nodes;
  const auto ramp = [n](size_t node) { return -64.0f + 384.0f * static_cast<float>(node) / static_cast<float>(n - 1); };
  for (size_t z = 0; z < n; ++z)
    for (size_t y = 0; y < n; ++y)
      for (size_t x = 0; x < n; ++x) {
        float* node = &t.lut3d_nodes[4 * ((z * n + y) * n + x)];
        node[0] = ramp(x);
        node[1] = ramp(y);
        node[2] = ramp(z);
      }
  for (size_t c = 0; c < 3; ++c)
    for (size_t k = 0; k < t.colour.lut8[c].size(); ++k)
      t.colour.lut8[c][k] = 60.0f * static_cast<float>(c) + 0.5f * static_cast<float>(k);
  return t;
}

// The overreaching cube's value for the standard-curve value s, as it is
// before any clamp: below 0 at the dark end, above 255 at the bright one.
inline double overreaching_cube_value(const LegacyTables& t, double s) {
  const auto n = static_cast<double>(t.colour.lut3d_nodes);
  const double node = std::clamp(s * static_cast<double>(cube_view(t).inverse_divisor), 0.0, n - 1);
  return -64.0 + 384.0 * node / (n - 1);
}

// What the render of channel c must give for the standard-curve value s:
// the cube's value held to 0..255 before the output curve is read
// (linearly between entries), over 255.
inline double overreaching_cube_output(const LegacyTables& t, size_t c, double s) {
  const double o = std::clamp(overreaching_cube_value(t, s), 0.0, 255.0);
  const std::vector<float>& curve = t.colour.lut8[c];
  const auto k = static_cast<size_t>(o);
  const double f = o - static_cast<double>(k);
  const double next = curve[std::min(k + 1, curve.size() - 1)];
  return ((1 - f) * curve[k] + f * next) / 255.0;
}

}  // namespace ostrel::legacy::testing
