// Phases 2 and 3 of the frame analysis: which frames are too flat to count,
// the grey worlds and the roll-wide channel-pair histograms of the neutral
// samples of usable frames, and per frame a weighted least-squares line
// for each channel pair (R to G, G to B, B to R) over the histogram bins in
// the frame's own code range, trusted by the weight behind it and closed
// into per-channel slopes and offsets with green fixed. Frames excluded as
// flat get the roll's average correction at their own means.
#include "legacy/frame_analysis_phases.h"

#include "base/num.h"
#include "base/vector_math.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace ostrel::legacy {

PairHistograms::PairHistograms() {
  for (size_t i = 0; i < 3; ++i) {
    partner_sum[i].assign(code_levels, 0.0);
    weight[i].assign(code_levels, 0);
    count[i].assign(code_levels, 0);
  }
}

double pairwise_sum(std::span<const double> values) {
  const size_t n = values.size();
  if (n < 8) {
    double s = 0.0;
    for (const double v : values) s += v;
    return s;
  }
  if (n > 128) {
    const size_t h = (n / 2) / 8 * 8;
    return pairwise_sum(values.subspan(h)) + pairwise_sum(values.first(h));
  }
  std::array<double, 8> lane{};
  for (size_t k = 0; k < 8; ++k) lane[k] = values[k];
  const size_t whole = n / 8 * 8;
  for (size_t i = 8; i < whole; i += 8)
    for (size_t k = 0; k < 8; ++k) lane[k] += values[i + k];
  double s = ((lane[6] + lane[7]) + (lane[4] + lane[5])) + ((lane[2] + lane[3]) + (lane[0] + lane[1]));
  for (size_t i = whole; i < n; ++i) s += values[i];
  return s;
}

namespace {

[[gnu::always_inline]] inline void fill_line(int64_t* table, int32_t slope, int32_t offset) {
  for (int32_t i = 0; i < 4096; ++i) table[i] = std::clamp<int32_t>(i * slope / 1024 + offset, 0, 4095);
}
[[gnu::target("avx2")]] void fill_line_avx2(int64_t* table, int32_t slope, int32_t offset) {
  fill_line(table, slope, offset);
}
void fill_line_baseline(int64_t* table, int32_t slope, int32_t offset) { fill_line(table, slope, offset); }

}  // namespace

bool fill_modest_line(int64_t* table, int64_t slope, int64_t offset) {
  if (slope <= -(int64_t{1} << 18) || slope >= (int64_t{1} << 18) || offset <= -(int64_t{1} << 20) ||
      offset >= (int64_t{1} << 20))
    return false;
  static const bool avx2 = vector_math_uses_avx2();
  if (avx2)
    fill_line_avx2(table, static_cast<int32_t>(slope), static_cast<int32_t>(offset));
  else
    fill_line_baseline(table, static_cast<int32_t>(slope), static_cast<int32_t>(offset));
  return true;
}

ChannelLuts build_channel_luts(const Int3& sl, const Int3& al) {
  ChannelLuts luts;
  for (size_t c = 0; c < 3; ++c) {
    luts[c].resize(code_levels);
    int64_t* lut = luts[c].data();
    if (fill_modest_line(lut, sl[c], al[c])) continue;
    for (size_t i = 0; i < code_levels; ++i) {
      const int64_t v = sat_add(al[c], sat_mul(static_cast<int64_t>(i), sl[c]) / 1024);
      lut[i] = std::clamp<int64_t>(v, 0, max_code);
    }
  }
  return luts;
}

namespace {

int64_t abs_sat(int64_t v) { return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : std::abs(v); }
int64_t neg_sat(int64_t v) { return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -v; }

// The number of a frame's samples that have both codes and a flag.
size_t flagged_samples(const FrameAnalysis& f) { return std::min(f.scaled.size() / 3, f.flags.size()); }

uint8_t exclusion_reason(const FrameAnalysis& f, const RollContext& roll, int64_t flat_thr, bool at_edge,
                         int64_t edge_thr) {
  const PercentileSet& a = f.slot_a;
  const int64_t avg_range = (a.range[0] + a.range[1] + a.range[2]) / 3;
  uint8_t reason = exclusion_none;
  if (avg_range <= flat_thr) {
    const Int3& b = roll.base_used;
    const int64_t hi_above = (a.hi[0] + a.hi[1] + a.hi[2] - b[0] - b[1] - b[2]) / 3;
    reason = (flat_thr < hi_above || !roll.have_base) ? exclusion_roll_cast : exclusion_flat_base;
  }
  // The first and last frames of a roll often hold leader or fogged film.
  if (at_edge && edge_thr <= avg_range) reason = exclusion_roll_cast;
  return reason;
}

// Adds a usable frame's neutral samples, in sample order, to the pair
// histograms: the weight of each pair from the sample's distance to that
// pair's line in the chroma plane, the bins from its codes. A sample whose
// weight (Params pair_weight) is 0 adds nothing.
Result<void> add_pair_entries(const FrameAnalysis& f, const RollContext& roll, const std::vector<int64_t>& bin_of,
                              PairHistograms& pairs) {
  const Params& P = roll.tables.params;
  const KPool& pool = roll.tables.constants.pool;
  const auto& pw = P.pair_weight;
  OSTREL_TRY(clamped_index(pw, 0));
  const int64_t last_weight = std::min(static_cast<int64_t>(pw.size()) - 1, std::max<int64_t>(pool.weight_max_index, 0));
  auto weight_index = [&](int64_t v) {
    return static_cast<size_t>(std::clamp<int64_t>(std::min(abs_sat(v), pool.weight_max_index), 0, last_weight));
  };
  for (size_t c = 0; c < 3; ++c)
    if (f.slot_d.range[c] == 0) return fail("cdiv: zero divisor");
  // Codes are 0..4095, so the numerators stay far below 2^53 unless the
  // scale is huge.
  const bool exact = std::abs(pool.npos_scale) < exact_quotient_limit / 8192;
  const SpanTables position(code_span(f.scaled), [&](size_t c, int64_t v) {
    const int64_t a = wmul(v - f.slot_d.lo[c], pool.npos_scale);
    return exact ? exact_quotient(a, f.slot_d.range[c]) : a / f.slot_d.range[c];
  });
  const size_t count = flagged_samples(f);
  std::array<double*, 3> partner_sums{};
  std::array<int64_t*, 3> weights{}, counts{};
  for (size_t i = 0; i < 3; ++i) {
    partner_sums[i] = pairs.partner_sum[i].data();
    weights[i] = pairs.weight[i].data();
    counts[i] = pairs.count[i].data();
  }
  // Pair i's entry: weight index j, the sample's bin and its partner's bin.
  const auto add = [&](size_t i, size_t j, size_t bin, size_t partner) {
    const int64_t w = pw[j];
    if (w <= 0) return;
    partner_sums[i][bin] += static_cast<double>(w) * static_cast<double>(partner);
    weights[i][bin] += w;
    counts[i][bin] += 1;
  };
  auto each_neutral_sample = [&](auto truncate) {
    for (size_t p = 0; p < count; ++p) {
      if (f.flags[p] != flag_neutral) continue;
      const int64_t* t = &f.scaled[p * 3];
      // Scalars, not arrays: copied through memory as blocks they would stall the loads.
      const int64_t n0 = position(0, t[0]), n1 = position(1, t[1]), n2 = position(2, t[2]);
      // Distances from the three channel-pair lines in the chroma plane.
      const int64_t a = truncate(static_cast<double>(n0 + n1 - pool.half_bias) * pool.half);
      const int64_t d1 = truncate(static_cast<double>(n0 - n1) * pool.cos30 - pool.round);
      const double x = static_cast<double>(n2 - a) * pool.cos30;
      const double y = static_cast<double>(d1) * pool.half;
      const int64_t e1 = truncate(x - y - pool.round);
      const int64_t e2 = truncate(x + y - pool.round);
      const auto h0 = static_cast<size_t>(bin_of[static_cast<size_t>(t[0])]);
      const auto h1 = static_cast<size_t>(bin_of[static_cast<size_t>(t[1])]);
      const auto h2 = static_cast<size_t>(bin_of[static_cast<size_t>(t[2])]);
      add(0, weight_index(d1), h0, h1);
      add(1, weight_index(e2), h1, h2);
      add(2, weight_index(e1), h2, h0);
    }
  };
  // With exact positions (|n| <= 4,095 × |npos_scale| < 2^44) and modest
  // finite constants every value truncated stays finite and far inside
  // 64 bits, where a plain conversion is trunc_to_i64.
  const auto modest = [](double k) { return std::isfinite(k) && std::abs(k) <= 4.0; };
  const bool in_range = exact && std::abs(pool.npos_scale) <= (int64_t{1} << 32) && modest(pool.half) &&
                        modest(pool.cos30) && modest(pool.round) && modest(pool.half_bias);
  if (in_range)
    each_neutral_sample([](double v) { return static_cast<int64_t>(v); });
  else
    each_neutral_sample([](double v) { return trunc_to_i64(v); });
  return {};
}

// The grey worlds of all frames at once. A frame's grey world takes every
// neutral sample of every usable frame that lies inside the frame's own
// percentile box. The box edges cut each channel's codes into at most
// 2 × frames + 1 intervals; samples are gathered into the cells of that
// grid (a smooth scene fills few of them), and each box is a block of
// whole cells, so each frame sums cells, not samples.
class GreyWorldCells {
 public:
  explicit GreyWorldCells(const std::vector<FrameAnalysis>& frames) {
    for (size_t c = 0; c < 3; ++c) {
      std::vector<uint8_t> starts(code_levels + 1, 0);
      for (const FrameAnalysis& g : frames) {
        starts[static_cast<size_t>(std::clamp<int64_t>(g.slot_a.lo[c], 0, max_code))] = 1;
        starts[static_cast<size_t>(std::clamp<int64_t>(g.slot_a.hi[c] + 1, 0, max_code + 1))] = 1;
      }
      cell_of_[c].resize(code_levels);
      int32_t cell = 0;
      for (size_t code = 0; code < code_levels; ++code) {
        if (starts[code] && code > 0) ++cell;
        cell_of_[c][code] = cell;
      }
      cells_[c] = cell + 1;
    }
    index_.assign(static_cast<size_t>(cells_[0]) * cells_[1] * cells_[2], -1);
  }

  // Samples of one cell: a count and the sums of their codes.
  struct Cell {
    std::array<int32_t, 3> at;
    int64_t count;
    Int3 sum;
  };

  // A usable frame's neutral samples (codes 0..4095), into the cells.
  // Neighbouring samples of a scene mostly share a cell, so the cell of
  // the sample before is tried first.
  void add(const FrameAnalysis& f) {
    const size_t count = flagged_samples(f);
    // The run of samples in one cell, summed here and added at its end.
    // In scalars: copied through memory as blocks they would stall the loads.
    int32_t at0 = -1, at1 = -1, at2 = -1;
    int64_t run_count = 0, sum0 = 0, sum1 = 0, sum2 = 0;
    const int32_t* cell0 = cell_of_[0].data();
    const int32_t* cell1 = cell_of_[1].data();
    const int32_t* cell2 = cell_of_[2].data();
    const uint8_t* flags = f.flags.data();
    const int64_t* scaled = f.scaled.data();
    for (size_t p = 0; p < count; ++p) {
      if (flags[p] != flag_neutral) continue;
      const int64_t* t = scaled + p * 3;
      const int32_t c0 = cell0[t[0]], c1 = cell1[t[1]], c2 = cell2[t[2]];
      if (at0 != c0 || at1 != c1 || at2 != c2) {
        if (run_count > 0) add_run({{at0, at1, at2}, run_count, {sum0, sum1, sum2}});
        at0 = c0;
        at1 = c1;
        at2 = c2;
        run_count = sum0 = sum1 = sum2 = 0;
      }
      run_count += 1;
      sum0 += t[0];
      sum1 += t[1];
      sum2 += t[2];
    }
    if (run_count > 0) add_run({{at0, at1, at2}, run_count, {sum0, sum1, sum2}});
  }

  // Adds the samples inside the frame's box to its grey world.
  void collect(FrameAnalysis& g) const {
    std::array<int32_t, 3> lo{}, hi{};
    for (size_t c = 0; c < 3; ++c) {
      if (g.slot_a.lo[c] > g.slot_a.hi[c] || g.slot_a.hi[c] < 0 || g.slot_a.lo[c] > max_code) return;
      lo[c] = cell_of_[c][static_cast<size_t>(std::clamp<int64_t>(g.slot_a.lo[c], 0, max_code))];
      hi[c] = cell_of_[c][static_cast<size_t>(std::clamp<int64_t>(g.slot_a.hi[c], 0, max_code))];
    }
    for (const Cell& cell : occupied_) {
      if (cell.at[0] < lo[0] || cell.at[0] > hi[0] || cell.at[1] < lo[1] || cell.at[1] > hi[1] ||
          cell.at[2] < lo[2] || cell.at[2] > hi[2])
        continue;
      g.grey_count += cell.count;
      for (size_t c = 0; c < 3; ++c) g.grey_sum[c] += cell.sum[c];
    }
  }

 private:
  void add_run(const Cell& run) {
    const size_t key = (static_cast<size_t>(run.at[0]) * cells_[1] + run.at[1]) * cells_[2] + run.at[2];
    if (index_[key] < 0) {
      index_[key] = static_cast<int32_t>(occupied_.size());
      occupied_.push_back({run.at, 0, {}});
    }
    Cell& cell = occupied_[static_cast<size_t>(index_[key])];
    cell.count += run.count;
    for (size_t c = 0; c < 3; ++c) cell.sum[c] += run.sum[c];
  }

  std::array<std::vector<int32_t>, 3> cell_of_;
  std::array<size_t, 3> cells_{};
  std::vector<int32_t> index_;
  std::vector<Cell> occupied_;
};

}  // namespace

struct ExclusionPass::State {
  const RollContext& roll;
  int64_t flat_thr = 0;
  std::vector<int64_t> bin_of;  // the histogram bin of every code
  GreyWorldCells grey_world;
};

ExclusionPass::ExclusionPass(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExclusionPass::ExclusionPass(ExclusionPass&&) noexcept = default;
ExclusionPass::~ExclusionPass() = default;

Result<ExclusionPass> ExclusionPass::start(const std::vector<FrameAnalysis>& frames, const RollContext& roll) {
  const Params& P = roll.tables.params;
  const KPool& pool = roll.tables.constants.pool;
  const int64_t flat_thr = OSTREL_TRY(cdiv(wmul(pool.flat_num, P.bin_scale[1]), pool.flat_den));
  // The histogram bin of every code (codes are 0..4095).
  std::vector<int64_t> bin_of(code_levels, 0);
  if (P.bin_scale[0] != 0)
    for (size_t t = 0; t < code_levels; ++t)
      bin_of[t] = std::clamp<int64_t>(OSTREL_TRY(cdiv(wmul(static_cast<int64_t>(t), P.bin_scale[1]), P.bin_scale[0])),
                                      0, max_code);
  return ExclusionPass(std::make_unique<State>(State{roll, flat_thr, std::move(bin_of), GreyWorldCells(frames)}));
}

// Frame i's exclusion, and either its own grey world or what it brings to
// the grey worlds of all and to the pair histograms.
Result<void> ExclusionPass::add(FrameAnalysis& f, size_t i, size_t frame_count, PairHistograms& pairs) {
  const RollContext& roll = state_->roll;
  const Params& P = roll.tables.params;
  const KPool& pool = roll.tables.constants.pool;
  const bool at_edge = i == 0 || i + 1 == frame_count;
  const int64_t edge_thr = at_edge ? OSTREL_TRY(cdiv(wmul(pool.edge_num, P.bin_scale[1]), pool.edge_den)) : 0;
  const uint8_t reason = exclusion_reason(f, roll, state_->flat_thr, at_edge, edge_thr);
  f.exclusion = reason;
  f.excluded = reason != exclusion_none;
  if (reason != exclusion_none) {
    // Its own grey world only; it feeds no other frame.
    const size_t count = flagged_samples(f);
    for (size_t p = 0; p < count; ++p) {
      if (f.flags[p] != flag_neutral) continue;
      f.grey_count += 1;
      for (size_t c = 0; c < 3; ++c) f.grey_sum[c] += f.scaled[p * 3 + c];
    }
    return {};
  }
  state_->grey_world.add(f);
  // Each pair histogram is filled in roll and sample order, the order
  // its partner sums are added up in.
  if (P.bin_scale[0] != 0) OSTREL_TRY(add_pair_entries(f, roll, state_->bin_of, pairs));
  return {};
}

void ExclusionPass::finish(std::vector<FrameAnalysis>& frames) const {
  // The neutral samples of usable frames, into every frame's grey world
  // (whole numbers, so the order of the sums does not matter).
  for (FrameAnalysis& f : frames) state_->grey_world.collect(f);
}

Result<void> exclude_and_pool(std::vector<FrameAnalysis>& frames, const RollContext& roll, PairHistograms& pairs) {
  ExclusionPass pass = OSTREL_TRY(ExclusionPass::start(frames, roll));
  for (size_t i = 0; i < frames.size(); ++i) OSTREL_TRY(pass.add(frames[i], i, frames.size(), pairs));
  pass.finish(frames);
  return {};
}

namespace {

// The weighted least-squares line of one pair over the frame's bins.
Result<void> fit_pair(PairFit& fit, size_t i, const FrameAnalysis& f, const GreyFit& g, const RollContext& roll,
                      const PairHistograms& pairs) {
  const Params& P = roll.tables.params;
  const KGrey& grey = roll.tables.constants.grey;
  const size_t j = (i + 1) % 3;
  const double balance = static_cast<double>(g.blended[j] - g.blended[i]);
  fit.lo_bin = OSTREL_TRY(cdiv(wmul(f.slot_a.lo[i], P.bin_scale[1]), P.bin_scale[0]));
  const int64_t hi_bin = OSTREL_TRY(cdiv(wmul(f.slot_a.hi[i], P.bin_scale[1]), P.bin_scale[0]));
  fit.hi_bin = std::max(hi_bin, sat_add<int64_t>(fit.lo_bin, 1));

  std::vector<double> w, wx, wxx, wy, wxy;
  const int64_t first = std::max<int64_t>(fit.lo_bin, 0);
  const int64_t last = std::min<int64_t>(fit.hi_bin, max_code);
  for (int64_t b = first; b <= last; ++b) {
    const auto bin = static_cast<size_t>(b);
    if (pairs.weight[i][bin] == 0) continue;
    const int64_t c = pairs.count[i][bin];
    int64_t idx = c < grey.occ_overflow ? OSTREL_TRY(cdiv(wmul(c, grey.occ_scale), f.n))
                                        : wmul(OSTREL_TRY(cdiv(wmul(c, 100), f.n)), 100);
    idx = std::min(idx, grey.occ_max);
    const auto wb = static_cast<double>(P.occ[OSTREL_TRY(clamped_index(P.occ, idx))]);
    const auto x = static_cast<double>(b);
    const double y = pairs.partner_sum[i][bin] / static_cast<double>(pairs.weight[i][bin]);
    w.push_back(wb);
    wx.push_back(wb * x);
    wxx.push_back(wb * x * x);
    wy.push_back(wb * y);
    wxy.push_back(wb * x * y);
  }
  fit.bins_used = static_cast<int64_t>(w.size());
  const double s = pairwise_sum(w);
  const double sx = pairwise_sum(wx);
  const double sxx = pairwise_sum(wxx);
  const double sy = pairwise_sum(wy);
  const double sxy = pairwise_sum(wxy);
  fit.weight = s;
  fit.trusted_slope = 0;
  fit.trusted_offset = 0;
  if (trunc_to_i64(s) <= grey.min_weight) {
    fit.label = fit_label_light;
    fit.slope = 1.0;
    fit.offset = balance;
    return {};
  }
  const double det = sx * sx - s * sxx;
  if (det == 0.0) {
    fit.label = fit_label_single_bin;
    fit.slope = 1.0;
    fit.offset = balance;
    return {};
  }
  const int64_t q = OSTREL_TRY(cdiv(P.bin_scale[0], P.bin_scale[1]));
  fit.label = fit_label;
  fit.slope = (sx * sy - s * sxy) / det;
  fit.offset = (sx * sxy - sxx * sy) * static_cast<double>(q) / det;
  return {};
}

Result<void> fit_frame(FrameAnalysis& f, const RollContext& roll, const PairHistograms& pairs) {
  const KGrey& grey = roll.tables.constants.grey;
  const Params& P = roll.tables.params;
  GreyFit& g = f.grey_fit;
  g.grey_count = f.grey_count;
  for (size_t c = 0; c < 3; ++c) {
    g.mixed_mean[c] = roll.have_base ? trunc_to_i64(static_cast<double>(roll.base_used[c]) * grey.base_mix -
                                                    static_cast<double>(f.mean[c]) * grey.mean_mix)
                                     : f.mean[c];
    g.grey_world[c] = f.grey_count != 0 ? OSTREL_TRY(cdiv(f.grey_sum[c], f.grey_count)) : g.mixed_mean[c];
  }
  const int64_t phi = OSTREL_TRY(cdiv(f.n, grey.phi_div));
  g.grey_weight = f.grey_count >= phi ? 1.0
                  : f.grey_count < 1  ? 0.0
                                      : static_cast<double>(f.grey_count) / static_cast<double>(phi);
  for (size_t c = 0; c < 3; ++c)
    g.blended[c] = trunc_to_i64(static_cast<double>(g.mixed_mean[c]) * (1.0 - g.grey_weight) +
                                static_cast<double>(g.grey_world[c]) * g.grey_weight);

  if (f.excluded) {
    for (size_t i = 0; i < 3; ++i) {
      PairFit& fit = g.pairs[i];
      fit = PairFit{};
      fit.label = fit_label_excluded;
      fit.trusted_slope = 1.0;
      fit.trusted_offset = static_cast<double>(g.blended[(i + 1) % 3] - g.blended[i]);
    }
  } else {
    if (P.bin_scale[0] == 0) return fail("cdiv: zero divisor");
    for (size_t i = 0; i < 3; ++i) OSTREL_TRY(fit_pair(g.pairs[i], i, f, g, roll, pairs));
    if (std::any_of(g.pairs.begin(), g.pairs.end(), [](const PairFit& p) { return p.slope < 0.0; }))
      for (size_t i = 0; i < 3; ++i) {
        g.pairs[i].label = fit_label_negative;
        g.pairs[i].slope = 1.0;
        g.pairs[i].offset = static_cast<double>(g.blended[(i + 1) % 3] - g.blended[i]);
      }
    // Trust in the fit grows with the weight behind it.
    const double total = g.pairs[0].weight + g.pairs[1].weight + g.pairs[2].weight;
    int64_t idx = sat_sub(OSTREL_TRY(cdiv(trunc_to_i64(total), grey.trust_den)),
                          sat_mul(P.trust_offset[0], P.trust_offset[1]));
    idx = std::min(idx, grey.trust_max);
    if (idx < 1) idx = 0;
    const int64_t t = OSTREL_TRY(checked_at(P.trust, idx));
    const auto td = static_cast<double>(t);
    const auto rest = static_cast<double>(grey.trust_full - t);
    for (size_t i = 0; i < 3; ++i) {
      PairFit& fit = g.pairs[i];
      const double balance = static_cast<double>(g.blended[(i + 1) % 3] - g.blended[i]);
      fit.trusted_slope = (fit.slope * td + rest) * grey.trust_scale;
      fit.trusted_offset = (balance * rest + fit.offset * td) * grey.trust_scale;
    }
    g.trust_index = idx;
    g.trust = t;
    g.mean_weight = total / 3.0;
  }

  // The three pair relations closed into one set of channel lines, green fixed.
  const double s0 = g.pairs[0].trusted_slope, s1 = g.pairs[1].trusted_slope, s2 = g.pairs[2].trusted_slope;
  const double o0 = g.pairs[0].trusted_offset, o1 = g.pairs[1].trusted_offset, o2 = g.pairs[2].trusted_offset;
  const double p = s1 * s0 * s2;
  const double d1 = p - grey.cyclic_two;
  const double d2 = grey.cyclic_one - p * grey.cyclic_two;
  g.sl = {trunc_to_i64(s0 * grey.cyclic_num / d1), grey.unit_slope, trunc_to_i64(s0 * s2 * grey.cyclic_num / d2)};
  g.al = {neg_sat(trunc_to_i64((o0 * grey.cyclic_two + (s2 * o1 + o2) * s0) / d1)), 0,
          trunc_to_i64((s0 * o2 + s0 * s2 * o1 * grey.cyclic_two + o0) / d2)};
  f.sl = g.sl;
  f.al = g.al;
  return {};
}

}  // namespace

Result<int64_t> channel_lut_entry(int64_t sl, int64_t al, int64_t i) {
  if (i < 0 || static_cast<uint64_t>(i) >= code_levels) return Failure<Error>{table_index_error(i, code_levels)};
  // What build_channel_luts writes, both of its ways.
  return std::clamp<int64_t>(sat_add(al, sat_mul(i, sl) / 1024), 0, max_code);
}

Result<void> fit_grey_balance(std::vector<FrameAnalysis>& frames, const RollContext& roll,
                              const PairHistograms& pairs) {
  OSTREL_TRY(fit_grey_balance_lines(frames, roll, pairs));
  for (FrameAnalysis& f : frames) f.lut = build_channel_luts(f.sl, f.al);
  return {};
}

Result<void> fit_grey_balance_lines(std::vector<FrameAnalysis>& frames, const RollContext& roll,
                                    const PairHistograms& pairs) {
  for (FrameAnalysis& f : frames) OSTREL_TRY(fit_frame(f, roll, pairs));

  // Frames excluded with reason 1 take the roll's average correction at
  // their own means; every d is found before any is applied.
  std::vector<std::pair<size_t, Int3>> casts;
  const auto frame_count = static_cast<int64_t>(frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    const FrameAnalysis& f = frames[k];
    if (f.exclusion != exclusion_roll_cast) continue;
    Int3 d{};
    for (size_t c = 0; c < 3; ++c) {
      int64_t sum = 0;
      for (const FrameAnalysis& g : frames)
        sum += OSTREL_TRY(channel_lut_entry(g.sl[c], g.al[c], f.mean[c])) - f.mean[c];
      d[c] = OSTREL_TRY(cdiv(sum, frame_count));
    }
    casts.emplace_back(k, d);
  }
  for (const auto& [k, d] : casts) {
    FrameAnalysis& f = frames[k];
    f.grey_fit.cast = d;
    f.sl = {1024, 1024, 1024};
    f.al = d;
  }
  return {};
}

}  // namespace ostrel::legacy
