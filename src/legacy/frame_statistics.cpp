// Phase 1 of the frame analysis: per frame, the scaled codes, channel
// percentiles, normalised levels and level bins, and the split of the
// samples into neutral ones and coloured ones (near the film base's colour,
// chromatic seeds, and their similar neighbours grown from them).
#include "legacy/frame_analysis_phases.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace ostrel::legacy {

int64_t scale_code(int64_t code, double gain) {
  return trunc_to_i64(std::clamp(static_cast<double>(code) * gain, 0.0, static_cast<double>(max_code)));
}

namespace {

// The three channel histograms of a set of code triples, each over the
// codes first[c]..last[c] its samples can hold (0..4,095 at most): a frame's
// codes span far fewer levels, so clearing, copying and scanning cost less.
// Bins outside that span would stay empty and never end a percentile scan.
class CodeHistograms {
 public:
  CodeHistograms() : CodeHistograms(Int3{0, 0, 0}, Int3{max_code, max_code, max_code}) {}
  // For codes (once clamped to 0..4095) inside first[c]..last[c].
  CodeHistograms(const Int3& first, const Int3& last) {
    size_t size = 0;
    for (size_t c = 0; c < 3; ++c) {
      first_[c] = std::clamp<int64_t>(first[c], 0, max_code);
      last_[c] = std::clamp<int64_t>(last[c], first_[c], max_code);
      offset_[c] = static_cast<int64_t>(size) - first_[c];
      size += static_cast<size_t>(last_[c] - first_[c]) + 1;
    }
    bins_.assign(size, 0);
  }

  void add(const int64_t* t, int32_t n = 1) {
    for (size_t c = 0; c < 3; ++c) bins_[static_cast<size_t>(offset_[c] + std::clamp<int64_t>(t[c], 0, max_code))] += n;
    count_ += n;
  }

  // None for an empty set.
  [[nodiscard]] std::optional<PercentileSet> percentiles(int64_t pct_lo, int64_t pct_hi) const {
    const int64_t e = count_;
    if (e == 0) return std::nullopt;
    // A target of 0 or 1 both mean "the first sample": raised to 1 below 2.
    const int64_t lower_target = std::max<int64_t>(wmul(pct_lo, e) / 100, 1);
    const int64_t upper_target = std::max<int64_t>(wmul(100 - pct_hi, e) / 100, 1);
    PercentileSet set;
    for (size_t c = 0; c < 3; ++c) {
      const int32_t* histogram = bins_.data() + offset_[c];  // indexed by code
      int64_t lo = max_code;
      for (int64_t b = first_[c], sum = 0; b <= last_[c]; ++b) {
        sum += histogram[b];
        if (sum >= lower_target) {
          lo = b;
          break;
        }
      }
      int64_t top = 0;
      for (int64_t b = last_[c], sum = 0; b >= first_[c]; --b) {
        sum += histogram[b];
        if (sum >= upper_target) {
          top = b;
          break;
        }
      }
      if (lo < top) {
        set.lo[c] = lo;
        set.hi[c] = top;
      } else {
        set.lo[c] = std::min<int64_t>(lo, max_code - 1);
        set.hi[c] = set.lo[c] + 1;
      }
      set.range[c] = set.hi[c] - set.lo[c];
    }
    return set;
  }

  // An empty set of histograms over the same codes.
  [[nodiscard]] CodeHistograms empty_like() const { return CodeHistograms(first_, last_); }

 private:
  std::vector<int32_t> bins_;
  Int3 first_{}, last_{}, offset_{};
  int64_t count_ = 0;
};

// The percentiles of a frame's samples whose flag is 0, from the
// histograms of all its samples: the flagged ones taken out when they are
// the fewer, else the neutral ones counted afresh.
std::optional<PercentileSet> neutral_percentiles(const FrameAnalysis& f, const CodeHistograms& all, int64_t pct_lo,
                                                 int64_t pct_hi) {
  const size_t n = f.flags.size();
  const auto flagged = static_cast<size_t>(n - static_cast<size_t>(std::count(f.flags.begin(), f.flags.end(), 0)));
  if (flagged <= n / 2) {
    CodeHistograms h = all;
    for (size_t p = 0; p < n; ++p)
      if (f.flags[p] != flag_neutral) h.add(&f.scaled[p * 3], -1);
    return h.percentiles(pct_lo, pct_hi);
  }
  CodeHistograms h = all.empty_like();
  for (size_t p = 0; p < n; ++p)
    if (f.flags[p] == flag_neutral) h.add(&f.scaled[p * 3]);
  return h.percentiles(pct_lo, pct_hi);
}

}  // namespace

std::optional<PercentileSet> channel_percentiles(std::span<const int64_t> codes,
                                                 std::optional<std::span<const uint8_t>> mask, int64_t pct_lo,
                                                 int64_t pct_hi) {
  const size_t count = codes.size() / 3;
  CodeHistograms h;
  for (size_t p = 0; p < count; ++p)
    if (!mask || (p < mask->size() && (*mask)[p] == 0)) h.add(&codes[p * 3]);
  return h.percentiles(pct_lo, pct_hi);
}

// Every entry of a table indexed by level bin, squared; an empty table is
// the clamp error its first lookup would give.
Result<std::vector<int64_t>> squared_by_bin(const std::vector<int64_t>& table) {
  if (table.empty()) return fail("min > max. min = 0, max = -1");
  std::vector<int64_t> out(table.size());
  for (size_t i = 0; i < table.size(); ++i) out[i] = wmul(table[i], table[i]);
  return out;
}

namespace {

// Calls visit(p, n, chroma2, thr2) for every sample p of the code triples,
// in order: n its three values with every channel stretched to the green
// channel's range of `set` (16-bit), chroma2 its squared distance from the
// grey axis (up to a constant factor), thr2 the squared neutral threshold
// of its level bin.
template <class Visit>
Result<void> visit_normalised(std::span<const int64_t> codes, const PercentileSet& set, std::span<const int64_t> bins,
                              const LegacyTables& tables, Visit&& visit) {
  if (codes.size() < 3) return {};
  const int64_t u = tables.params.one_d;
  const int64_t k = tables.constants.image_stats.milli;
  const size_t count = codes.size() / 3;
  Int3 divisor{};
  for (size_t c = 0; c < 3; ++c) {
    divisor[c] = wmul(u, set.range[c]);
    if (divisor[c] == 0) return fail("cdiv: zero divisor");
  }
  const std::vector<int64_t> squares = OSTREL_TRY(squared_by_bin(tables.params.chroma_t2));
  const auto last_bin = static_cast<int64_t>(squares.size()) - 1;
  // 32-bit numerators, so the quotient is that of cdiv.
  const auto stretch = channel_code_tables(codes.first(count * 3), [&](size_t c, int64_t v) {
    return exact_quotient(w32(wmul(wmul(v - set.lo[c], set.range[1]), k)), divisor[c]);
  });
  for (size_t p = 0; p < count; ++p) {
    const Int3 q{stretch[0](codes[p * 3]), stretch[1](codes[p * 3 + 1]), stretch[2](codes[p * 3 + 2])};
    const Int3 n{s16(q[0]), s16(q[1]), s16(q[2])};
    const int64_t s = w32(q[0] + q[1] + q[2]);
    const int64_t chroma2 = std::max<int64_t>(w32(s * s - 3 * (n[0] * n[2] + (n[0] + n[2]) * n[1])), 0);
    const int64_t bin = p < bins.size() ? bins[p] : 0;
    visit(p, n, chroma2, squares[static_cast<size_t>(std::clamp<int64_t>(bin, 0, last_bin))]);
  }
  return {};
}

}  // namespace

Result<NormalisedSamples> normalise_samples(std::span<const int64_t> codes, const PercentileSet& set,
                                            std::span<const int64_t> bins, const LegacyTables& tables) {
  NormalisedSamples out;
  if (codes.size() >= 3) {
    const size_t count = codes.size() / 3;
    out.norm.resize(count * 3);
    out.chroma2.resize(count);
    out.thr2.resize(count);
  }
  OSTREL_TRY(visit_normalised(codes, set, bins, tables, [&](size_t p, const Int3& n, int64_t chroma2, int64_t thr2) {
    for (size_t c = 0; c < 3; ++c) out.norm[p * 3 + c] = n[c];
    out.chroma2[p] = chroma2;
    out.thr2[p] = thr2;
  }));
  return out;
}

namespace {

// Grows the coloured region from every listed sample (base-coloured ones
// first, then seeds) to its neighbours of similar normalised colour, until
// no more are found or every sample is coloured.
Result<void> grow_coloured(FrameAnalysis& f, const std::vector<int64_t>& listed, const LegacyTables& tables) {
  const std::vector<int64_t> gt2 = OSTREL_TRY(squared_by_bin(tables.params.grow_t3));
  const auto last_bin = static_cast<int64_t>(gt2.size()) - 1;
  std::deque<int64_t> queue;
  for (const int64_t start : listed) {
    queue.assign(1, start);
    while (!queue.empty()) {
      const int64_t q = queue.front();
      queue.pop_front();
      const int64_t column = q / f.rows;
      const int64_t row = q % f.rows;
      const int64_t t = gt2[static_cast<size_t>(std::clamp<int64_t>(f.bins[static_cast<size_t>(q)], 0, last_bin))];
      for (int64_t dc = -1; dc <= 1; ++dc)
        for (int64_t dr = -1; dr <= 1; ++dr) {
          const int64_t c = column + dc;
          const int64_t r = row + dr;
          if (c < 0 || c >= f.columns || r < 0 || r >= f.rows) continue;
          const int64_t nb = c * f.rows + r;
          if (f.flags[static_cast<size_t>(nb)] != flag_neutral) continue;
          int64_t d2 = 0;
          for (size_t ch = 0; ch < 3; ++ch) {
            const int64_t d = f.norm[static_cast<size_t>(nb) * 3 + ch] - f.norm[static_cast<size_t>(q) * 3 + ch];
            d2 += d * d;
          }
          if (d2 > t) continue;
          f.flags[static_cast<size_t>(nb)] = flag_grown;
          queue.push_back(nb);
          if (++f.coloured >= f.n) return {};
        }
    }
  }
  return {};
}

}  // namespace

Result<FrameAnalysis> frame_statistics(SampleGrid grid, const RollContext& roll) {
  const Params& P = roll.tables.params;
  const Constants& K = roll.tables.constants;
  FrameAnalysis f;
  f.columns = grid.columns;
  f.rows = grid.rows;
  f.n = wmul(grid.columns, grid.rows);
  if (grid.columns < 0 || grid.rows < 0 || grid.codes.size() % 3 != 0 ||
      grid.codes.size() / 3 != static_cast<uint64_t>(f.n))
    return fail_fmt("a frame's sample grid holds {} codes for {} x {} samples", grid.codes.size(), grid.columns,
                    grid.rows);
  f.codes = std::move(grid.codes);
  const auto n = static_cast<size_t>(f.n);

  const auto scaled_code = channel_code_tables(f.codes, [&](size_t c, int64_t v) { return scale_code(v, roll.gain[c]); });
  // The scaled codes (0..4095), their span and their sums in one pass, then their histograms.
  // Filled by push_back: these lists are large, and zero-filling them first would double the writes.
  f.scaled.reserve(f.codes.size());
  Int3 total{};
  Int3 first{max_code, max_code, max_code};
  Int3 last{0, 0, 0};
  for (size_t p = 0; p < n; ++p) {
    for (size_t c = 0; c < 3; ++c) {
      const int64_t v = scaled_code[c](f.codes[p * 3 + c]);
      f.scaled.push_back(v);
      total[c] += v;
      first[c] = std::min(first[c], v);
      last[c] = std::max(last[c], v);
    }
  }
  CodeHistograms all(first, last);
  for (size_t p = 0; p < n; ++p) all.add(&f.scaled[p * 3]);
  const auto slot_a = all.percentiles(P.pct_lo, P.pct_hi);
  if (!slot_a) return fail("a frame has pixels");
  f.slot_a = *slot_a;

  // The level offset of the frame's darkest green against the base.
  int64_t koff = 0;
  if (roll.have_base)
    koff = OSTREL_TRY(cdiv(OSTREL_TRY(cdiv(wmul(f.slot_a.lo[1] - roll.base_used[1], K.key_level.koff_scale), P.one_d)),
                           K.key_level.div));

  // Normalised sums and level bins.
  Int3 divisor{};
  for (size_t c = 0; c < 3; ++c) {
    divisor[c] = wmul(P.one_d, f.slot_a.range[c]);
    if (divisor[c] == 0) return fail("cdiv: zero divisor");
  }
  if (K.key_level.div == 0) return fail("cdiv: zero divisor");
  OSTREL_TRY(checked_clamp(0, 0, K.key_level.max));
  f.sums.reserve(n);
  f.bins.reserve(n);
  const auto level = channel_code_tables(f.scaled, [&](size_t c, int64_t v) {
    return s16(exact_quotient(w32(wmul(wmul(v - f.slot_a.lo[c], f.slot_a.range[1]), K.key_level.milli)), divisor[c]));
  });
  for (size_t p = 0; p < n; ++p) {
    int64_t sum = 0;
    for (size_t c = 0; c < 3; ++c) sum += level[c](f.scaled[p * 3 + c]);
    f.sums.push_back(s16(sum));
    f.bins.push_back(std::clamp<int64_t>(exact_quotient(f.sums.back(), K.key_level.div) + koff, 0, K.key_level.max));
  }

  // Samples of the film base's own colour.
  f.flags.assign(n, flag_neutral);
  std::vector<int64_t> listed;
  if (roll.have_base) {
    OSTREL_TRY(clamped_index(P.base_chroma, 0));
    const auto last = std::min<int64_t>(static_cast<int64_t>(P.base_chroma.size()) - 1, 1023);
    for (size_t p = 0; p < n; ++p) {
      Int3 d{};
      for (size_t c = 0; c < 3; ++c) d[c] = f.scaled[p * 3 + c] - roll.base_used[c];
      const int64_t sum = d[0] + d[1] + d[2];
      const int64_t m = sum / 3;
      const auto idx = static_cast<size_t>(std::clamp<int64_t>(m, 0, last));
      const int64_t q = std::max<int64_t>(w32(sum * sum - 3 * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2])), 0);
      if (P.base_chroma[idx] + K.base_colour.offset <= q) {
        f.flags[p] = flag_base_coloured;
        listed.push_back(static_cast<int64_t>(p));
      }
    }
  }
  f.base_coloured = static_cast<int64_t>(listed.size());

  f.slot_b = f.slot_a;
  if (roll.have_base && f.base_coloured > 0 && f.base_coloured < f.n)
    f.slot_b = neutral_percentiles(f, all, P.pct_lo, P.pct_hi).value_or(f.slot_a);

  // Provisional seeds, left out of slot_c and then cleared.
  const bool all_base = roll.have_base && f.base_coloured >= f.n;
  OSTREL_TRY(visit_normalised(f.scaled, f.slot_b, f.bins, roll.tables, [&](size_t p, const Int3&, int64_t chroma2, int64_t thr2) {
    if (!all_base && f.flags[p] == flag_neutral && thr2 <= chroma2) f.flags[p] = flag_seed;
  }));
  f.slot_c = neutral_percentiles(f, all, P.pct_lo, P.pct_hi).value_or(f.slot_b);
  std::replace(f.flags.begin(), f.flags.end(), flag_seed, flag_neutral);

  // Seeds: chromatic samples by the neutral-only percentiles, in sample
  // order until every sample that is not base-coloured is one.
  f.norm.reserve(n * 3);
  f.chroma2.reserve(n);
  int64_t added = 0;
  const int64_t seed_cap = f.n - f.base_coloured;
  OSTREL_TRY(visit_normalised(f.scaled, f.slot_c, f.bins, roll.tables, [&](size_t p, const Int3& v, int64_t chroma2, int64_t thr2) {
    f.norm.insert(f.norm.end(), v.begin(), v.end());
    f.chroma2.push_back(chroma2);
    if (added < seed_cap && f.flags[p] == flag_neutral && thr2 <= chroma2) {
      f.flags[p] = flag_seed;
      listed.push_back(static_cast<int64_t>(p));
      ++added;
    }
  }));
  f.seeds = f.base_coloured + added;

  f.coloured = f.seeds;
  if (f.seeds > 0 && f.seeds < f.n) OSTREL_TRY(grow_coloured(f, listed, roll.tables));

  f.slot_d = neutral_percentiles(f, all, P.pct_lo, P.pct_hi).value_or(f.slot_c);
  for (size_t c = 0; c < 3; ++c) f.mean[c] = OSTREL_TRY(cdiv(total[c], f.n));
  return f;
}

}  // namespace ostrel::legacy
