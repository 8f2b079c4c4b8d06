// Phase 4 of the frame analysis: the colour cast left after the grey
// balance. Each frame's samples go through its grey-balance tables; their
// chroma is split into six hue sectors, the dominant sector gives a hue
// angle, the samples inside a wedge about that angle are weighed against
// those in the opposite wedge, and a confidence from the wedge's share,
// weight, spread and clustering scales a red and a blue correction. Frames
// that count then average their correction with similar neighbours.
#include "legacy/cast_steps.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {
namespace {

int64_t round_away(double x) { return x > 0.0 ? trunc_to_i64(x + 0.5) : trunc_to_i64(x - 0.5); }

// A wedge edge near ±90° snapped to the band's edge, so that its tangent stays finite.
double snap_edge(double e, const KWedge& k) {
  const double c0 = k.clamp_angles[0], c1 = k.clamp_angles[1], c2 = k.clamp_angles[2];
  if (c0 < e && e <= c1) return c0;
  if (c1 < e && e < c2) return c2;
  if (-c1 <= e && e < -c0) return -c0;
  if (-c2 < e && e < -c1) return -c2;
  return e;
}

// The standard deviation of the levels as an index into spread_cw.
Result<int64_t> spread_index(const LevelSpread& s, int64_t std_max) {
  if (s.count == 0) return 0;
  const auto m = static_cast<double>(s.count);
  const auto sum = static_cast<double>(s.sum);
  const double var = (static_cast<double>(s.squares) * m - sum * sum) / (m * m);
  if (!std::isfinite(var) || var < 0.0) return 0;
  return checked_clamp(round_half_up(std::sqrt(var)), 0, std_max);
}

// The hue wedge about an angle: two edges half_angle either side (snapped
// off ±90°, where the tangent runs away), as slopes in 1/8192.
class HueWedge {
 public:
  HueWedge(double angle, const KWedge& k) {
    double u = angle + k.half_angle;
    if (u > k.pi) u -= k.two_pi;
    double v = angle - k.half_angle;
    if (v < -k.pi) v += k.two_pi;
    u = snap_edge(u, k);
    v = snap_edge(v, k);
    ku_ = trunc_to_i64(std::tan(u) * k.tan_scale);
    kv_ = trunc_to_i64(std::tan(v) * k.tan_scale);
    const int64_t iu = trunc_to_i64(u * k.angle_scale);
    const int64_t iv = trunc_to_i64(v * k.angle_scale);
    upper_flip_ = -k.right_angle < iu && iu < k.right_angle;
    lower_flip_ = -k.right_angle < iv && iv < k.right_angle;
  }

  [[nodiscard]] bool contains(int64_t a, int64_t b) const {
    const int64_t tu = w32(wmul(a, ku_)) >> 13;
    const int64_t tv = w32(wmul(a, kv_)) >> 13;
    return (upper_flip_ ? b <= tu : b >= tu) && (lower_flip_ ? b >= tv : b <= tv);
  }

 private:
  int64_t ku_ = 0, kv_ = 0;
  bool upper_flip_ = false, lower_flip_ = false;
};

// Samples of P whose point lies inside the wedge about `angle`, into
// `inside`, and those inside the wedge about `opposite`, into `across`
// (their memory reused from frame to frame), in one pass over the points.
void wedge_samples(double angle, double opposite, std::span<const int64_t> chromatic,
                   std::span<const std::array<int64_t, 2>> points, const LegacyTables& tables,
                   std::vector<int64_t>& inside, std::vector<int64_t>& across) {
  const HueWedge wedge(angle, tables.constants.wedge);
  const HueWedge opposite_wedge(opposite, tables.constants.wedge);
  const size_t count = std::min(chromatic.size(), points.size());
  inside.resize(count);
  across.resize(count);
  int64_t* in = inside.data();
  int64_t* out = across.data();
  size_t in_count = 0, out_count = 0;
  // Written unconditionally and kept by the count: the test is a coin toss per point.
  for (size_t i = 0; i < count; ++i) {
    const int64_t p = chromatic[i];
    const int64_t x = points[i][0], y = points[i][1];
    in[in_count] = p;
    out[out_count] = p;
    in_count += wedge.contains(x, y) ? 1 : 0;
    out_count += opposite_wedge.contains(x, y) ? 1 : 0;
  }
  inside.resize(in_count);
  across.resize(out_count);
}

// What frame_cast measures of the samples of one wedge.
struct WedgeSums {
  WeightedMean mean;
  LevelSpread spread;
  int64_t light_weight = 0;
  int64_t shadow_weight = 0;
};

// The per-sample lists the wedge sums read, each indexed by sample.
struct CastSamples {
  std::span<const int64_t> v;      // corrected triples
  std::span<const int64_t> level;  // levels over the base
  std::span<const int64_t> w;      // chroma weights
};

// The weighted mean of the corrected triples v and the level spread of the
// samples of a wedge; with `marked` (one byte per sample) also their light
// and shadow weights by Params level_lv, and each sample marked.
Result<WedgeSums> wedge_sums(std::span<const int64_t> samples, const CastSamples& lists, const RollContext& roll,
                             std::span<uint8_t> marked) {
  const Params& P = roll.tables.params;
  const int64_t level_max = roll.tables.constants.wedge.level_max;
  const bool light = !marked.empty();
  const std::span<const int64_t> v = lists.v, level = lists.level, w = lists.w;
  WedgeSums out;
  int64_t sum0 = 0, sum1 = 0, sum2 = 0;
  for (const int64_t p64 : samples) {
    const auto p = static_cast<size_t>(p64);
    const int64_t wp = w[p];
    out.mean.weight_sum += wp;
    sum0 += wmul(wp, v[p * 3]);
    sum1 += wmul(wp, v[p * 3 + 1]);
    sum2 += wmul(wp, v[p * 3 + 2]);
    out.spread.add(level[p]);
    if (!light) continue;
    const int64_t i = OSTREL_TRY(checked_clamp(level[p], 0, level_max));
    const int64_t pct = OSTREL_TRY(checked_at(P.level_lv, i));
    out.light_weight += wmul(wp, pct) / 100;
    out.shadow_weight += wmul(wp, 100 - pct) / 100;
    marked[p] = 1;
  }
  out.mean.count = static_cast<int64_t>(samples.size());
  const Int3 sum{sum0, sum1, sum2};
  if (out.mean.weight_sum != 0)
    for (size_t c = 0; c < 3; ++c) out.mean.mean[c] = OSTREL_TRY(cdiv(w32(sum[c]), out.mean.weight_sum));
  return out;
}

// Sector of a chroma point (x, y) (scaled (a, b)): six sectors of 60°.
// Every case worked out and one picked, without branches: the sector
// changes from sample to sample and would defeat the branch predictor.
inline size_t hue_sector(int64_t x, int64_t y, const KHue& hue) {
  const int64_t tx = wmul(x, hue.tan30_q10) >> 10;
  const size_t right = y >= tx ? 0 : (y >= -tx ? 1 : 2);
  const size_t left = y <= tx ? 3 : (y < -tx ? 4 : 5);
  const size_t upright = y >= 0 ? 5 : 2;
  return x > 0 ? right : (x == 0 ? upright : left);
}

}  // namespace

Result<void> dominant_hue(CastFeatures& ft, const std::array<Int3, 6>& sector_sum, const KHue& hue) {
  ft.dominant = 0;
  for (size_t s = 1; s < 6; ++s)
    if (ft.sector_weight[s] > ft.sector_weight[static_cast<size_t>(ft.dominant)]) ft.dominant = static_cast<int64_t>(s);
  if (ft.sector_weight[static_cast<size_t>(ft.dominant)] <= 0) ft.dominant = 0;
  const auto dom = static_cast<size_t>(ft.dominant);
  for (size_t c = 0; c < 3; ++c)
    ft.dominant_mean[c] = ft.sector_weight[dom] != 0 ? OSTREL_TRY(cdiv(sector_sum[dom][c], ft.sector_weight[dom])) : 0;

  const Int3& m = ft.dominant_mean;
  const HuePoint point = hue_point(m[0], m[1], m[2], hue);
  const auto a = static_cast<double>(point.a);
  const auto b = static_cast<double>(point.b);
  ft.hue_angle = std::acos(std::clamp(a / (std::sqrt(a * a + b * b) + hue.round), -1.0, 1.0));
  if (b < 0) ft.hue_angle = -ft.hue_angle;
  return {};
}

Result<void> weigh_wedge(CastFeatures& ft, const FrameAnalysis& f, const LevelSpread& spread,
                         const LegacyTables& tables) {
  const Params& P = tables.params;
  const KWedge& wedge = tables.constants.wedge;
  const int64_t pct_max = wedge.pct_max;
  auto index_of = [&](double x) { return checked_clamp(round_half_up(x), 0, pct_max); };
  const auto ww = static_cast<double>(ft.wedge_weight);
  ft.wedge_share_index =
      OSTREL_TRY(index_of(ft.total_weight != 0 ? ww * 100.0 / static_cast<double>(ft.total_weight) : 0.0));
  ft.mean_weight_index = OSTREL_TRY(index_of(f.n != 0 ? ww / static_cast<double>(f.n) : 0.0));
  ft.neutral_index =
      OSTREL_TRY(index_of(f.n != 0 ? static_cast<double>(f.n - f.coloured) * 100.0 / static_cast<double>(f.n) : 0.0));
  const int64_t both = ft.light_weight + ft.shadow_weight;
  // Clamped like the other indices: an all-dark wedge would otherwise read past thin_q.
  ft.shadow_share =
      OSTREL_TRY(checked_clamp(both > 0 ? OSTREL_TRY(cdiv(wmul(ft.shadow_weight, 100), both)) : 0, 0, pct_max));

  ft.confidence = trunc_to_i64(OSTREL_TRY(checked_at(P.conf_c, ft.neutral_index)) *
                               OSTREL_TRY(checked_at(P.conf_b, ft.mean_weight_index)) *
                               OSTREL_TRY(checked_at(P.conf_a, ft.wedge_share_index)) * wedge.conf_scale);

  ft.spread_index = OSTREL_TRY(spread_index(spread, wedge.std_max));
  const int64_t m = ft.wedge_count;
  ft.cluster_index =
      m > 0 ? OSTREL_TRY(index_of(static_cast<double>(ft.adjacency) * 100.0 / (4.0 * static_cast<double>(m)))) : 0;

  // The spread weight: thin wedges of warm hues count by their shadow share,
  // cool ones by how clustered they are.
  const int64_t angle_deg = trunc_to_i64(ft.hue_angle * wedge.rad_to_deg);
  const int64_t s0 = OSTREL_TRY(checked_at(P.spread_cw, ft.spread_index));
  if (angle_deg >= 1) {
    ft.spread_weight = OSTREL_TRY(cdiv(wmul(s0, OSTREL_TRY(checked_at(P.thin_q, ft.shadow_share))), 100));
  } else {
    const int64_t r7 = OSTREL_TRY(checked_at(P.cluster_r7, ft.cluster_index));
    if (wedge.band_lo < angle_deg && angle_deg <= wedge.band_hi) {
      const double x = static_cast<double>(angle_deg - wedge.band_lo) * wedge.band_width;
      ft.spread_weight =
          trunc_to_i64(((1.0 - x) - static_cast<double>(r7) * x * wedge.r7_scale) * static_cast<double>(s0));
    } else if (angle_deg > wedge.band_hi && angle_deg != 0) {
      ft.spread_weight = OSTREL_TRY(cdiv(wmul(r7, s0), 100));
    } else {
      ft.spread_weight = s0;
    }
  }
  const auto product = static_cast<int32_t>(s16(ft.spread_weight) * s16(ft.confidence));
  ft.strength = std::clamp(static_cast<double>(product) * wedge.s_scale, 0.0, 1.0);
  return {};
}

Result<void> net_cast(CastFeatures& ft, const LevelSpread& opposite_spread, const LegacyTables& tables) {
  const Params& P = tables.params;
  const KColourAdj& adj = tables.constants.colour_adj;
  ft.opposite_spread_index = OSTREL_TRY(spread_index(opposite_spread, tables.constants.wedge.std_max));
  ft.opposite_spread_weight = OSTREL_TRY(checked_at(P.spread_cw, ft.opposite_spread_index));

  // The wedge's colour net of the opposite one.
  const auto ww = static_cast<double>(ft.wedge_weight);
  const auto opposite_net = static_cast<double>(w32(wmul(ft.opposite_weight, ft.opposite_spread_weight)));
  ft.denominator = trunc_to_i64(ww - opposite_net * adj.rev_scale);
  if (ft.denominator != 0) {
    const auto den = static_cast<double>(ft.denominator);
    for (size_t c = 0; c < 3; ++c)
      ft.net[c] = trunc_to_i64(static_cast<double>(ft.wedge_mean[c]) * ww / den -
                               (static_cast<double>(ft.opposite_mean[c]) * static_cast<double>(ft.opposite_weight) *
                                static_cast<double>(ft.opposite_spread_weight) / den) *
                                   adj.rev_scale);
  }

  ft.hue_index = OSTREL_TRY(checked_clamp(adj.hue_centre - trunc_to_i64(ft.hue_angle * adj.deg), 0, adj.hue_max));
  ft.hue_factor = OSTREL_TRY(checked_at(P.hue, ft.hue_index));
  const double scale = ft.hue_factor * ft.strength;
  ft.own_cast = {round_away(static_cast<double>(ft.net[1] - ft.net[0]) * scale), 0,
                 round_away(static_cast<double>(ft.net[1] - ft.net[2]) * scale)};
  ft.pooled_cast = ft.own_cast;
  return {};
}

// Steps 1 to 3 in one pass over the samples, the wedge and the opposite
// wedge picked in one pass over the chromatic points, and the adjacency
// counted column by column; the rest shared with frame_cast_reference.
Result<void> frame_cast(FrameAnalysis& f, const RollContext& roll, CastScratch& scratch) {
  const Params& P = roll.tables.params;
  const KHue& hue = roll.tables.constants.hue;
  const KWedge& wedge = roll.tables.constants.wedge;
  const Int3& base = roll.base_used;
  CastFeatures& ft = f.features;
  ft = CastFeatures{};
  const auto n = static_cast<size_t>(f.n);

  // Corrected triples and levels over the base; the chroma of every
  // sample in the (a, b) plane and its weight; the chromatic samples'
  // sums by hue sector of 60°. One pass, its tables and lists in locals.
  for (size_t c = 0; c < 3; ++c)
    if (f.lut[c].size() != code_levels) return fail_fmt("a grey-balance table has {} entries", f.lut[c].size());
  OSTREL_TRY(clamped_index(P.chroma_w, 0));
  std::vector<int64_t>& v = scratch.v;
  std::vector<int64_t>& level = scratch.level;
  std::vector<int64_t>& w = scratch.w;
  v.resize(n * 3);
  level.resize(n);
  w.resize(n);
  scratch.chromatic.resize(n);
  scratch.points.resize(n);
  // The triple sums wrap at 32 bits; adding in 64 wrapping bits and
  // reading the low 32 once at the end gives the same values.
  std::array<std::array<uint64_t, 3>, 6> sector_sum{};
  std::array<int64_t, 6> sector_weight{};
  int64_t total_weight = 0;
  size_t chromatic_count = 0;
  {
    const int64_t* scaled = f.scaled.data();
    const std::array<const int64_t*, 3> lut{f.lut[0].data(), f.lut[1].data(), f.lut[2].data()};
    const int64_t base_sum = base[0] + base[1] + base[2];
    const int64_t k = trunc_to_i64(hue.scale);
    const int64_t chroma_max = hue.chroma_max;
    const double round = hue.round;
    const int64_t* chroma_w = P.chroma_w.data();
    const auto last_weight = static_cast<int64_t>(P.chroma_w.size()) - 1;
    int64_t* vv = v.data();
    int64_t* lv = level.data();
    int64_t* wv = w.data();
    int64_t* chromatic = scratch.chromatic.data();
    std::array<int64_t, 2>* points = scratch.points.data();
    for (size_t p = 0; p < n; ++p) {
      const int64_t* s = scaled + p * 3;
      // Scalars, not an array: copied through memory as a block it would stall the loads.
      const int64_t t0 = lut[0][std::clamp<int64_t>(s[0], 0, max_code)];
      const int64_t t1 = lut[1][std::clamp<int64_t>(s[1], 0, max_code)];
      const int64_t t2 = lut[2][std::clamp<int64_t>(s[2], 0, max_code)];
      vv[p * 3] = t0;
      vv[p * 3 + 1] = t1;
      vv[p * 3 + 2] = t2;
      // The codes and the base are 0..4095: the sum does not depend on the order of adding.
      lv[p] = (s[0] + s[1] + s[2] - base_sum) / 3;
      const auto [a, b] = hue_point(t0, t1, t2, hue);
      if (a >= chroma_max || b >= chroma_max) continue;
      const int64_t r = trunc_to_i64(std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b) + round);
      if (r >= chroma_max) continue;
      const int64_t wp = chroma_w[std::clamp<int64_t>(r, 0, last_weight)];
      wv[p] = wp;
      total_weight += wp;
      const int64_t x = wmul(a, k), y = wmul(b, k);
      chromatic[chromatic_count] = static_cast<int64_t>(p);
      points[chromatic_count] = {x, y};
      ++chromatic_count;
      const size_t sector = hue_sector(x, y, hue);
      sector_weight[sector] += wp;
      sector_sum[sector][0] += static_cast<uint64_t>(wmul(t0, wp));
      sector_sum[sector][1] += static_cast<uint64_t>(wmul(t1, wp));
      sector_sum[sector][2] += static_cast<uint64_t>(wmul(t2, wp));
    }
  }
  ft.total_weight = total_weight;
  ft.sector_weight = sector_weight;
  const std::span<const int64_t> chromatic(scratch.chromatic.data(), chromatic_count);
  const std::span<const std::array<int64_t, 2>> points(scratch.points.data(), chromatic_count);
  std::array<Int3, 6> sector_sum32{};
  for (size_t s = 0; s < 6; ++s)
    for (size_t c = 0; c < 3; ++c) sector_sum32[s][c] = w32(static_cast<int64_t>(sector_sum[s][c]));
  OSTREL_TRY(dominant_hue(ft, sector_sum32, hue));

  // The wedge about the hue angle: its weight, levels and shape.
  const double opposite_angle = ft.hue_angle > 0 ? ft.hue_angle - wedge.pi : ft.hue_angle + wedge.pi;
  const std::vector<int64_t>& in_wedge = scratch.in_wedge;
  const std::vector<int64_t>& in_opposite = scratch.in_opposite;
  wedge_samples(ft.hue_angle, opposite_angle, chromatic, points, roll.tables, scratch.in_wedge, scratch.in_opposite);
  std::vector<uint8_t>& marked = scratch.marked;
  marked.assign(n, 0);
  const WedgeSums in = OSTREL_TRY(wedge_sums(in_wedge, {v, level, w}, roll, marked));
  ft.wedge_weight = in.mean.weight_sum;
  ft.wedge_mean = in.mean.mean;
  ft.wedge_count = in.mean.count;
  ft.light_weight = in.light_weight;
  ft.shadow_weight = in.shadow_weight;
  // Marked pairs side by side (next column) and one above the other (next row), 2 each.
  const auto columns = static_cast<size_t>(f.columns), rows = static_cast<size_t>(f.rows);
  int64_t pairs = 0;
  for (size_t column = 0; column < columns; ++column) {
    const uint8_t* here = &marked[column * rows];
    if (column + 1 < columns)
      for (size_t row = 0; row < rows; ++row) pairs += here[row] & here[row + rows];
    for (size_t row = 0; row + 1 < rows; ++row) pairs += here[row] & here[row + 1];
  }
  ft.adjacency = 2 * pairs;
  OSTREL_TRY(weigh_wedge(ft, f, in.spread, roll.tables));

  // The opposite wedge.
  const WedgeSums opposite = OSTREL_TRY(wedge_sums(in_opposite, {v, level, w}, roll, {}));
  ft.opposite_weight = opposite.mean.weight_sum;
  ft.opposite_mean = opposite.mean.mean;
  ft.opposite_count = opposite.mean.count;
  OSTREL_TRY(net_cast(ft, opposite.spread, roll.tables));
  f.pool.clear();
  return {};
}

namespace {

// One step of the pooling walk: frame g joins f's pool when it counts and
// its colour is similar enough; false ends the walk in that direction.
struct PoolWalk {
  int64_t x = 0, y = 0, z = 0;  // f's colour differences and mean level
  double acc = 0;
  std::array<double, 3> acc3{};
  std::vector<std::pair<int64_t, double>> pool;
};

Result<bool> similar_frame_step(const FrameAnalysis& g, int64_t index, PoolWalk& walk, const LegacyTables& tables) {
  const KSimilarColour& sc = tables.constants.similar_colour;
  const auto& st = tables.params.similar_t;
  const Int3& m = g.mean;
  const int64_t zg = (m[0] + m[1] + m[2]) / 3;
  const int64_t den = sc.mean_div == 0 ? 0 : std::abs(sc.mean_div);
  const int64_t i1 = std::min(std::abs((m[0] - m[1]) - walk.x), sc.max);
  const int64_t i2 = std::min(OSTREL_TRY(cdiv(std::abs(zg - walk.z), den)), sc.max);
  const int64_t i3 = std::min(std::abs((m[2] - m[1]) - walk.y), sc.max);
  const double weight =
      OSTREL_TRY(checked_at(st, i1)) * OSTREL_TRY(checked_at(st, i2)) * OSTREL_TRY(checked_at(st, i3));
  if (!(weight > 0.0) || g.excluded) return false;
  walk.acc += weight;
  for (size_t c = 0; c < 3; ++c) walk.acc3[c] += weight * static_cast<double>(g.features.pooled_cast[c]);
  walk.pool.emplace_back(index, weight);
  return true;
}

}  // namespace

std::vector<bool> hue_wedge_mask(double angle, std::span<const std::array<int64_t, 2>> points,
                                 const LegacyTables& tables) {
  const HueWedge wedge(angle, tables.constants.wedge);
  std::vector<bool> inside(points.size());
  for (size_t i = 0; i < points.size(); ++i) inside[i] = wedge.contains(points[i][0], points[i][1]);
  return inside;
}

Result<WeightedMean> weighted_triple_mean(std::span<const int64_t> indices, std::span<const int64_t> triples,
                                          std::span<const int64_t> weights) {
  WeightedMean out;
  Int3 sum{};
  for (const int64_t p : indices) {
    const int64_t w = OSTREL_TRY(checked_at(weights, p));
    if (p > static_cast<int64_t>(triples.size() / 3) - 1)
      return fail_fmt("index {} is outside a table of {} entries", p, triples.size() / 3);
    out.weight_sum += w;
    for (size_t c = 0; c < 3; ++c) sum[c] += wmul(w, triples[static_cast<size_t>(p) * 3 + c]);
  }
  out.count = static_cast<int64_t>(indices.size());
  if (out.weight_sum == 0) return out;
  for (size_t c = 0; c < 3; ++c) out.mean[c] = OSTREL_TRY(cdiv(w32(sum[c]), out.weight_sum));
  return out;
}

Result<void> measure_cast_features(std::vector<FrameAnalysis>& frames, const RollContext& roll) {
  CastScratch scratch;
  for (FrameAnalysis& f : frames) OSTREL_TRY(frame_cast(f, roll, scratch));
  return pool_similar_casts(frames, roll);
}

Result<void> pool_similar_casts(std::vector<FrameAnalysis>& frames, const RollContext& roll) {
  return pool_similar_casts(frames, roll, true);
}

Result<void> pool_similar_casts(std::vector<FrameAnalysis>& frames, const RollContext& roll, bool keep_pools) {
  // Pooling over similar neighbours, in roll order: frames before f bring
  // their already pooled corrections, f and later ones their own.
  for (size_t fi = 0; fi < frames.size(); ++fi) {
    FrameAnalysis& f = frames[fi];
    if (f.excluded) continue;
    PoolWalk walk;
    walk.x = f.mean[0] - f.mean[1];
    walk.y = f.mean[2] - f.mean[1];
    walk.z = (f.mean[0] + f.mean[1] + f.mean[2]) / 3;
    for (size_t g = fi; g-- > 0;)
      if (!OSTREL_TRY(similar_frame_step(frames[g], static_cast<int64_t>(g), walk, roll.tables))) break;
    for (size_t g = fi; g < frames.size(); ++g)
      if (!OSTREL_TRY(similar_frame_step(frames[g], static_cast<int64_t>(g), walk, roll.tables))) break;
    if (keep_pools) f.pool = std::move(walk.pool);
    if (walk.acc > 0)
      for (size_t c = 0; c < 3; ++c) f.features.pooled_cast[c] = round_away(walk.acc3[c] / walk.acc);
  }
  return {};
}

}  // namespace ostrel::legacy
