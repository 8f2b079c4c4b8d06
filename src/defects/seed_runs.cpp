/*
 * Gathers seed cells of a byte plane into runs and links touching runs into regions, and derives
 * the byte threshold and area limits used around that labelling. Labelling is one pass over the
 * lines: each new run is appended, then joined by index with the runs of the line above that it
 * overlaps. Links may still lead through other runs afterwards, so a region's representative must
 * be obtained through find_root, which shortens links as it walks.
 */
#include "defects/seed_runs.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace ostrel::defects {
namespace {

void join(std::vector<SeedRun>& runs, size_t a, size_t b) {
  a = find_root(runs, a);
  b = find_root(runs, b);
  // The lower index stays root, so links never point forward and a region's root is its first run.
  if (a < b) runs[b].parent = a;
  else if (b < a) runs[a].parent = b;
}

// Whether all 32 bytes at `p` are below `seed` (1..255).
bool block_clean(const uint8_t* p, uint8_t seed) {
  // SSE2 lacks an unsigned byte "less than", so max(top, seed - 1) == seed - 1 stands in; a seed
  // of 0 would wrap to 255 and pass every block.
  const __m128i below = _mm_set1_epi8(static_cast<char>(seed - 1));
  const __m128i top = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(top, below), below)) == 0xFFFF;
}

}  // namespace

size_t find_root(std::vector<SeedRun>& runs, size_t i) {
  while (runs[i].parent != i) {
    runs[i].parent = runs[runs[i].parent].parent;  // path halving
    i = runs[i].parent;
  }
  return i;
}

std::vector<SeedRun> label_seed_runs(const uint8_t* cells, size_t line_length, size_t lines, unsigned first_seed) {
  std::vector<SeedRun> runs;
  if (first_seed > 255) return runs;
  const auto seed = static_cast<uint8_t>(first_seed);
  size_t previous_line_begin = 0, previous_line_end = 0;
  for (size_t r = 0; r < lines; ++r) {
    const uint8_t* line = cells + r * line_length;
    const size_t line_begin = runs.size();
    size_t p = previous_line_begin;  // first run before that may touch the next run here
    size_t c = 0;
    while (c < line_length) {
      // Skip clean cells a block at a time: heat maps are mostly clean.
      if (seed != 0 && c + 32 <= line_length && block_clean(line + c, seed)) {
        c += 32;
        continue;
      }
      if (line[c] < seed) {
        ++c;
        continue;
      }
      size_t e = c + 1;
      while (e < line_length && line[e] >= seed) ++e;
      const size_t index = runs.size();
      runs.push_back({r, static_cast<uint32_t>(c), static_cast<uint32_t>(e), index});
      while (p < previous_line_end && runs[p].end <= c) ++p;
      // Ends are exclusive: [2, 5) above [5, 7) meets only diagonally and stays separate. `p`
      // stays put because a long run above may also touch the next run here.
      for (size_t q = p; q < previous_line_end && runs[q].begin < e; ++q) join(runs, index, q);
      c = e;
    }
    previous_line_begin = line_begin;
    previous_line_end = runs.size();
  }
  return runs;
}

SeedScale seed_scale(float low) {
  SeedScale scale;
  // Counting down leaves the smallest match: for `low` 0.5, 128 (0.502) is kept and 127 (0.498)
  // fails.
  for (unsigned b = 256; b-- > 0;) {
    scale.probability[b] = static_cast<float>(b) / 255.0f;
    if (scale.probability[b] >= low) scale.first_seed = b;
  }
  return scale;
}

std::optional<std::vector<float>> class_area_limits(std::vector<float> areas,
                                                    std::span<const PercentileClass> schedule) {
  if (!validate_percentile_schedule(schedule) || areas.empty()) return std::nullopt;
  const size_t n = areas.size();
  std::sort(areas.begin(), areas.end());
  std::vector<float> limits(schedule.size());
  for (size_t k = 0; k < schedule.size(); ++k) {
    // Five areas at percentile 0.9 give position 3.6: areas[3] plus 0.6 of the step to areas[4].
    const float pos = schedule[k].percentile * static_cast<float>(n - 1);
    const auto lo = static_cast<size_t>(std::floor(pos));
    const size_t hi = std::min(static_cast<size_t>(std::ceil(pos)), n - 1);
    limits[k] = areas[lo] + (areas[hi] - areas[lo]) * (pos - static_cast<float>(lo));
  }
  return limits;
}

}  // namespace ostrel::defects
