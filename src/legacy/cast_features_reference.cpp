// A frame's cast measurement written step by step, each per-sample step
// one pass in its own small function: the reference that the fused passes
// of frame_cast are tested against. The steps after the passes (dominant
// hue, wedge weights, net cast) are the ones frame_cast itself calls.
// The steps:
//   1. the samples through the grey-balance tables, and their levels;
//   2. their chroma, and the weights of the chromatic ones;
//   3. the weights and weighted sums of six hue sectors;
//   4. the dominant sector and its mean colour;
//   5. the hue angle of that colour;
//   6. the samples in the wedge about the angle, and their weighted mean;
//   7. their light and shadow weights and level spread;
//   8. their adjacency;
//   9. to 13. the indices, confidence, spread weight and strength;
//  14. the samples in the opposite wedge, their mean and spread;
//  15. the wedge's colour net of the opposite one;
//  16. the frame's own cast.
#include "legacy/cast_steps.h"

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {
namespace {

// Step 1: the samples through the grey-balance tables, and their levels
// over the base.
Result<void> corrected_triples(const FrameAnalysis& f, const Int3& base, std::vector<int64_t>& v,
                               std::vector<int64_t>& level) {
  const auto n = static_cast<size_t>(f.n);
  v.resize(n * 3);
  level.resize(n);
  for (size_t p = 0; p < n; ++p) {
    for (size_t c = 0; c < 3; ++c) v[p * 3 + c] = OSTREL_TRY(checked_at(f.lut[c], f.scaled[p * 3 + c]));
    level[p] = (f.scaled[p * 3] + f.scaled[p * 3 + 1] + f.scaled[p * 3 + 2] - base[0] - base[1] - base[2]) / 3;
  }
  return {};
}

// What step 2 finds: a weight per sample (0 unless chromatic), the
// chromatic samples and their scaled chroma points.
struct Chroma {
  std::vector<int64_t> w;
  std::vector<int64_t> chromatic;
  std::vector<std::array<int64_t, 2>> points;
};

// Step 2: every sample's chroma; those within hue.chroma_max are
// chromatic, weighed by Params chroma_w.
Result<Chroma> chroma_weights(std::span<const int64_t> v, const LegacyTables& tables) {
  const KHue& hue = tables.constants.hue;
  const std::vector<int64_t>& chroma_w = tables.params.chroma_w;
  const size_t n = v.size() / 3;
  const int64_t k = trunc_to_i64(hue.scale);
  Chroma out;
  out.w.assign(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const auto [a, b] = hue_point(v[p * 3], v[p * 3 + 1], v[p * 3 + 2], hue);
    if (a >= hue.chroma_max || b >= hue.chroma_max) continue;
    const int64_t r = trunc_to_i64(std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b) + hue.round);
    if (r >= hue.chroma_max) continue;
    out.w[p] = chroma_w[OSTREL_TRY(clamped_index(chroma_w, r))];
    out.chromatic.push_back(static_cast<int64_t>(p));
    out.points.push_back({wmul(a, k), wmul(b, k)});
  }
  return out;
}

// The hue sector of a chroma point, 0..5, 60° each.
size_t sector_of(int64_t x, int64_t y, const KHue& hue) {
  const int64_t t = wmul(x, hue.tan30_q10) >> 10;
  if (x > 0) return y >= t ? 0 : (y >= -t ? 1 : 2);
  if (x == 0) return y >= 0 ? 5 : 2;
  if (y <= t) return 3;
  return y < -t ? 4 : 5;
}

// Step 3: the weights and weighted triple sums (low 32 bits) of the sectors.
std::array<Int3, 6> sector_sums(CastFeatures& ft, const Chroma& chroma, std::span<const int64_t> v, const KHue& hue) {
  std::array<Int3, 6> sum{};
  for (size_t i = 0; i < chroma.points.size(); ++i) {
    const auto [x, y] = chroma.points[i];
    const auto p = static_cast<size_t>(chroma.chromatic[i]);
    const size_t s = sector_of(x, y, hue);
    ft.sector_weight[s] += chroma.w[p];
    for (size_t c = 0; c < 3; ++c) sum[s][c] = w32(sum[s][c] + wmul(v[p * 3 + c], chroma.w[p]));
  }
  return sum;
}

// Steps 6 and 14: the chromatic samples whose point lies in the wedge about `angle`.
std::vector<int64_t> samples_in_wedge(double angle, const Chroma& chroma, const LegacyTables& tables) {
  const std::vector<bool> inside = hue_wedge_mask(angle, chroma.points, tables);
  std::vector<int64_t> out;
  for (size_t i = 0; i < inside.size(); ++i)
    if (inside[i]) out.push_back(chroma.chromatic[i]);
  return out;
}

// Step 7: the light and shadow weights of the wedge's samples by Params
// level_lv, with their level spread, each sample marked.
Result<LevelSpread> wedge_levels(CastFeatures& ft, std::span<const int64_t> in_wedge, std::span<const int64_t> level,
                                 std::span<const int64_t> w, const LegacyTables& tables, std::vector<uint8_t>& marked) {
  LevelSpread spread;
  for (const int64_t p64 : in_wedge) {
    const auto p = static_cast<size_t>(p64);
    const int64_t i = OSTREL_TRY(checked_clamp(level[p], 0, tables.constants.wedge.level_max));
    const int64_t pct = OSTREL_TRY(checked_at(tables.params.level_lv, i));
    ft.light_weight += OSTREL_TRY(cdiv(wmul(w[p], pct), 100));
    ft.shadow_weight += OSTREL_TRY(cdiv(wmul(w[p], 100 - pct), 100));
    spread.add(level[p]);
    marked[p] = 1;
  }
  return spread;
}

// Step 8: 2 for every marked sample whose right (next column) or lower
// (next row) neighbour is marked too.
int64_t adjacency(const FrameAnalysis& f, const std::vector<uint8_t>& marked) {
  int64_t out = 0;
  for (size_t p = 0; p < marked.size(); ++p) {
    if (!marked[p]) continue;
    const int64_t column = static_cast<int64_t>(p) / f.rows;
    const int64_t row = static_cast<int64_t>(p) % f.rows;
    if (column + 1 < f.columns && marked[p + static_cast<size_t>(f.rows)]) out += 2;
    if (row + 1 < f.rows && marked[p + 1]) out += 2;
  }
  return out;
}

}  // namespace

Result<void> frame_cast_reference(FrameAnalysis& f, const RollContext& roll) {
  const LegacyTables& tables = roll.tables;
  const KWedge& wedge = tables.constants.wedge;
  CastFeatures& ft = f.features;
  ft = CastFeatures{};
  std::vector<int64_t> v, level;
  OSTREL_TRY(corrected_triples(f, roll.base_used, v, level));   // 1
  const Chroma chroma = OSTREL_TRY(chroma_weights(v, tables));  // 2
  for (const int64_t x : chroma.w) ft.total_weight += x;
  const std::array<Int3, 6> sums = sector_sums(ft, chroma, v, tables.constants.hue);  // 3
  OSTREL_TRY(dominant_hue(ft, sums, tables.constants.hue));                           // 4, 5

  const std::vector<int64_t> in_wedge = samples_in_wedge(ft.hue_angle, chroma, tables);  // 6
  const WeightedMean mean = OSTREL_TRY(weighted_triple_mean(in_wedge, v, chroma.w));
  ft.wedge_weight = mean.weight_sum;
  ft.wedge_mean = mean.mean;
  ft.wedge_count = mean.count;
  std::vector<uint8_t> marked(static_cast<size_t>(f.n), 0);
  const LevelSpread spread = OSTREL_TRY(wedge_levels(ft, in_wedge, level, chroma.w, tables, marked));  // 7
  ft.adjacency = adjacency(f, marked);                                                                 // 8
  OSTREL_TRY(weigh_wedge(ft, f, spread, tables));                                                      // 9 to 13

  const double opposite_angle = ft.hue_angle > 0 ? ft.hue_angle - wedge.pi : ft.hue_angle + wedge.pi;  // 14
  const std::vector<int64_t> in_opposite = samples_in_wedge(opposite_angle, chroma, tables);
  const WeightedMean opposite = OSTREL_TRY(weighted_triple_mean(in_opposite, v, chroma.w));
  ft.opposite_weight = opposite.weight_sum;
  ft.opposite_mean = opposite.mean;
  ft.opposite_count = opposite.count;
  LevelSpread opposite_spread;
  for (const int64_t p : in_opposite) opposite_spread.add(level[static_cast<size_t>(p)]);
  OSTREL_TRY(net_cast(ft, opposite_spread, tables));  // 14, 15, 16
  f.pool.clear();
  return {};
}

}  // namespace ostrel::legacy
