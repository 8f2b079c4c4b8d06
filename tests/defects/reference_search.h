// The patch fill's shift search by its plain definition, for comparing the
// fast search against.
#pragma once

#include "defects/patch_fill.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::defects::testing {

// Cost of moving the template `clean` by (dx, dy), summed in double:
// Σ d² − 0.75 · Σ_c (Σ d)² / N.
inline double shift_cost_by_definition(const FillWindow& win, const std::vector<size_t>& clean, int64_t dx,
                                       int64_t dy) {
  const auto w = static_cast<int64_t>(win.width);
  double ssq = 0, sums[4] = {};
  for (size_t p : clean) {
    for (size_t c = 0; c < win.channels; ++c) {
      const double d = win.samples[p * win.channels + c] -
                       win.samples[static_cast<size_t>(static_cast<int64_t>(p) + dy * w + dx) * win.channels + c];
      ssq += d * d;
      sums[c] += d;
    }
  }
  double spread = 0;
  for (double s : sums) spread += s * s;
  return ssq - 0.75 * spread / static_cast<double>(clean.size());
}

// Every shift within the tile's reach whose box holds no masked pixel, the
// lowest cost taken with ties to the smaller dy, then dx.
inline std::optional<PatchOffset> reference_search(const FillWindow& win, const FillTile& tile,
                                                   const std::vector<size_t>& clean) {
  const auto w = static_cast<int64_t>(win.width), h = static_cast<int64_t>(win.height);
  const int64_t x0 = static_cast<int64_t>(tile.x0), x1 = static_cast<int64_t>(tile.x1);
  const int64_t y0 = static_cast<int64_t>(tile.y0), y1 = static_cast<int64_t>(tile.y1);
  const auto reach = static_cast<int64_t>(tile_search_reach(tile));
  std::optional<PatchOffset> best;
  double best_cost = 0;
  for (int64_t dy = -std::min(y0, reach); dy <= std::min(h - y1, reach); ++dy) {
    for (int64_t dx = -std::min(x0, reach); dx <= std::min(w - x1, reach); ++dx) {
      bool clean_box = true;
      for (int64_t y = y0 + dy; y < y1 + dy && clean_box; ++y) {
        for (int64_t x = x0 + dx; x < x1 + dx; ++x) clean_box = clean_box && win.mask[static_cast<size_t>(y * w + x)] == 0;
      }
      if (!clean_box) continue;
      const double cost = shift_cost_by_definition(win, clean, dx, dy);
      if (!best || cost < best_cost) {
        best = PatchOffset{dx, dy};
        best_cost = cost;
      }
    }
  }
  return best;
}

}  // namespace ostrel::defects::testing
