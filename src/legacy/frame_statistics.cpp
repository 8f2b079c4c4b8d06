// Phase 1 of the frame analysis: per frame, the scaled codes, channel
// percentiles, normalised levels and level bins, and the split of the
// samples into neutral ones and coloured ones (near the film base's colour,
// chromatic seeds, and their similar neighbours grown from them).
#include "legacy/frame_analysis_phases.h"

#include <algorithm>
#include <cmath>
#include <tuple>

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

  // Counts triples of codes inside the histograms' spans without clamping
  // them, for the hot loops: a copy keeps the bins' address in registers.
  class Counter {
   public:
    explicit Counter(CodeHistograms& h) : bins_(h.bins_.data()), offset_(h.offset_) {}
    void add(int64_t a, int64_t b, int64_t c, int32_t k = 1) {
      bins_[offset_[0] + a] += k;
      bins_[offset_[1] + b] += k;
      bins_[offset_[2] + c] += k;
    }

   private:
    int32_t* bins_;
    Int3 offset_;
  };
  // The number of triples counted through a Counter.
  void counted(int64_t n) { count_ += n; }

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
  const uint8_t* flags = f.flags.data();
  const int64_t* scaled = f.scaled.data();
  const auto flagged = static_cast<size_t>(n - static_cast<size_t>(std::count(flags, flags + n, 0)));
  const bool take_out = flagged <= n / 2;
  CodeHistograms h = take_out ? all : all.empty_like();
  CodeHistograms::Counter count(h);
  for (size_t p = 0; p < n; ++p) {
    const int64_t* t = scaled + p * 3;
    if (take_out && flags[p] != flag_neutral) count.add(t[0], t[1], t[2], -1);
    if (!take_out && flags[p] == flag_neutral) count.add(t[0], t[1], t[2]);
  }
  h.counted(take_out ? -static_cast<int64_t>(flagged) : static_cast<int64_t>(n - flagged));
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

CodeSpan code_span(std::span<const int64_t> triples) {
  if (triples.size() < 3) return {{0, 0, 0}, {max_code, max_code, max_code}};
  int64_t lo0 = max_code, lo1 = max_code, lo2 = max_code, hi0 = 0, hi1 = 0, hi2 = 0;
  const int64_t* t = triples.data();
  for (size_t i = 0; i + 2 < triples.size(); i += 3) {
    lo0 = std::min(lo0, t[i]);
    hi0 = std::max(hi0, t[i]);
    lo1 = std::min(lo1, t[i + 1]);
    hi1 = std::max(hi1, t[i + 1]);
    lo2 = std::min(lo2, t[i + 2]);
    hi2 = std::max(hi2, t[i + 2]);
  }
  return {{lo0, lo1, lo2}, {hi0, hi1, hi2}};
}

namespace {

// A sample's three values with every channel stretched to the green
// channel's range of a percentile set (16-bit), and its squared distance
// from the grey axis (up to a constant factor).
// Plain scalars, no arrays: hot loops keep them in registers rather than
// copying them through memory.
struct Normalised {
  int64_t n0, n1, n2;
  int64_t chroma2;
};
inline Normalised normalised(int64_t q0, int64_t q1, int64_t q2) {
  const int64_t n0 = s16(q0), n1 = s16(q1), n2 = s16(q2);
  const int64_t s = w32(q0 + q1 + q2);
  return {n0, n1, n2, std::max<int64_t>(w32(s * s - 3 * (n0 * n2 + (n0 + n2) * n1)), 0)};
}

// The stretch of a channel's code to the green range of `set`; divisor =
// one_d × the channel's range, checked for 0 by the caller. 32-bit
// numerators, so the quotient is that of cdiv.
inline int64_t stretched(int64_t v, size_t c, const PercentileSet& set, int64_t k, const Int3& divisor) {
  return exact_quotient(w32(wmul(wmul(v - set.lo[c], set.range[1]), k)), divisor[c]);
}

// The divisors of the stretch to `set`: "cdiv: zero divisor" when one is 0.
Result<Int3> stretch_divisors(const PercentileSet& set, const LegacyTables& tables) {
  Int3 divisor{};
  for (size_t c = 0; c < 3; ++c) {
    divisor[c] = wmul(tables.params.one_d, set.range[c]);
    if (divisor[c] == 0) return fail("cdiv: zero divisor");
  }
  return divisor;
}

}  // namespace

Result<NormalisedSamples> normalise_samples(std::span<const int64_t> codes, const PercentileSet& set,
                                            std::span<const int64_t> bins, const LegacyTables& tables) {
  NormalisedSamples out;
  if (codes.size() < 3) return out;
  const size_t count = codes.size() / 3;
  const Int3 divisor = OSTREL_TRY(stretch_divisors(set, tables));
  const std::vector<int64_t> squares = OSTREL_TRY(squared_by_bin(tables.params.chroma_t2));
  const auto last_bin = static_cast<int64_t>(squares.size()) - 1;
  const int64_t k = tables.constants.image_stats.milli;
  const auto stretch = channel_code_tables(codes.first(count * 3),
                                           [&](size_t c, int64_t v) { return stretched(v, c, set, k, divisor); });
  out.norm.resize(count * 3);
  out.chroma2.resize(count);
  out.thr2.resize(count);
  for (size_t p = 0; p < count; ++p) {
    const Normalised s =
        normalised(stretch[0](codes[p * 3]), stretch[1](codes[p * 3 + 1]), stretch[2](codes[p * 3 + 2]));
    out.norm[p * 3] = s.n0;
    out.norm[p * 3 + 1] = s.n1;
    out.norm[p * 3 + 2] = s.n2;
    out.chroma2[p] = s.chroma2;
    const int64_t bin = p < bins.size() ? bins[p] : 0;
    out.thr2[p] = squares[static_cast<size_t>(std::clamp<int64_t>(bin, 0, last_bin))];
  }
  return out;
}

Result<void> grow_coloured(FrameAnalysis& f, const std::vector<int64_t>& listed, const LegacyTables& tables) {
  const std::vector<int64_t> gt2 = OSTREL_TRY(squared_by_bin(tables.params.grow_t3));
  const auto last_bin = static_cast<int64_t>(gt2.size()) - 1;
  // First in, first out: the samples of one start's region, in the order found.
  std::vector<int64_t> queue;
  for (const int64_t start : listed) {
    queue.assign(1, start);
    for (size_t head = 0; head < queue.size(); ++head) {
      const int64_t q = queue[head];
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

Result<FrameAnalysis> frame_of_grid(SampleGrid grid) {
  FrameAnalysis f;
  f.columns = grid.columns;
  f.rows = grid.rows;
  f.n = wmul(grid.columns, grid.rows);
  if (grid.columns < 0 || grid.rows < 0 || grid.codes.size() % 3 != 0 ||
      grid.codes.size() / 3 != static_cast<uint64_t>(f.n))
    return fail_fmt("a frame's sample grid holds {} codes for {} x {} samples", grid.codes.size(), grid.columns,
                    grid.rows);
  f.codes = std::move(grid.codes);
  return f;
}

Result<int64_t> level_offset(const PercentileSet& slot_a, const RollContext& roll) {
  if (!roll.have_base) return 0;
  const Params& P = roll.tables.params;
  const KKeyLevel& key = roll.tables.constants.key_level;
  return cdiv(OSTREL_TRY(cdiv(wmul(slot_a.lo[1] - roll.base_used[1], key.koff_scale), P.one_d)), key.div);
}

// With the steps as frame_statistics_reference lists them: one pass for
// steps 1, 3 and 6 (scaled codes, their sums, base-coloured samples) with
// the histograms of step 2 counted on the way; one for steps 5, 8 and 9
// (sums and bins, provisional seeds and the histograms of the samples left
// neutral); one for step 10 (seeds). The percentiles without
// the coloured samples take them out of the histograms of all samples
// rather than counting the rest afresh, when they are the fewer.
Result<FrameAnalysis> frame_statistics(SampleGrid grid, const RollContext& roll) {
  const Params& P = roll.tables.params;
  const Constants& K = roll.tables.constants;
  FrameAnalysis f = OSTREL_TRY(frame_of_grid(std::move(grid)));
  const auto n = static_cast<size_t>(f.n);

  // One pass over the codes: the scaled codes (0..4095), their sums and
  // histograms, and the samples of the film base's own colour. The
  // histograms span the values the scale takes over the codes' span (all
  // codes when they spread too wide to tabulate).
  const auto scaled_code =
      channel_code_tables(f.codes, [&](size_t c, int64_t v) { return scale_code(v, roll.gain[c]); });
  const bool tabulated = scaled_code[0].tabulated() && scaled_code[1].tabulated() && scaled_code[2].tabulated();
  Int3 first{0, 0, 0};
  Int3 last{max_code, max_code, max_code};
  if (tabulated)
    for (size_t c = 0; c < 3; ++c) std::tie(first[c], last[c]) = scaled_code[c].value_range();
  CodeHistograms all(first, last);
  f.scaled.resize(f.codes.size());
  f.flags.assign(n, flag_neutral);
  std::vector<int64_t> listed;
  const bool find_base = roll.have_base && !P.base_chroma.empty();
  const auto last_chroma = std::min<int64_t>(static_cast<int64_t>(P.base_chroma.size()) - 1, 1023);
  Int3 total{};
  // Everything the loop reads, in locals: it writes bytes, which could
  // otherwise alias anything.
  auto first_pass = [&, codes = f.codes.data(), scaled = f.scaled.data(), flags = f.flags.data(), base = roll.base_used,
                     chroma = P.base_chroma.data(), chroma_offset = K.base_colour.offset](auto scale) {
    CodeHistograms::Counter count(all);
    // Scalars, not arrays: copied through memory as blocks they would stall the loads.
    int64_t sum0 = 0, sum1 = 0, sum2 = 0;
    const int64_t base0 = base[0], base1 = base[1], base2 = base[2];
    for (size_t p = 0; p < n; ++p) {
      const int64_t* code = codes + p * 3;
      const int64_t v0 = scale(0, code[0]), v1 = scale(1, code[1]), v2 = scale(2, code[2]);
      scaled[p * 3] = v0;
      scaled[p * 3 + 1] = v1;
      scaled[p * 3 + 2] = v2;
      sum0 += v0;
      sum1 += v1;
      sum2 += v2;
      count.add(v0, v1, v2);
      if (!find_base) continue;
      const int64_t d0 = v0 - base0, d1 = v1 - base1, d2 = v2 - base2;
      const int64_t sum = d0 + d1 + d2;
      const auto idx = static_cast<size_t>(std::clamp<int64_t>(sum / 3, 0, last_chroma));
      const int64_t q = std::max<int64_t>(w32(sum * sum - 3 * (d0 * d1 + d0 * d2 + d1 * d2)), 0);
      if (chroma[idx] + chroma_offset <= q) {
        flags[p] = flag_base_coloured;
        listed.push_back(static_cast<int64_t>(p));
      }
    }
    all.counted(static_cast<int64_t>(n));
    total = {sum0, sum1, sum2};
  };
  // The histograms take every value without a clamp: the scaled codes lie
  // in the table's value range, or in 0..4095 without a table.
  if (tabulated) first_pass([view = view_of(scaled_code)](size_t c, int64_t code) { return view(c, code); });
  else first_pass([&](size_t c, int64_t code) { return scaled_code[c](code); });
  const auto slot_a = all.percentiles(P.pct_lo, P.pct_hi);
  if (!slot_a) return fail("a frame has pixels");
  f.slot_a = *slot_a;
  // The codes the later tables need: the table's value range holds every
  // scaled code (tables sized by it may hold a few codes more).
  const CodeSpan span = tabulated ? CodeSpan{first, last} : code_span(f.scaled);

  const int64_t koff = OSTREL_TRY(level_offset(f.slot_a, roll));

  // Normalised sums and level bins.
  Int3 divisor{};
  for (size_t c = 0; c < 3; ++c) {
    divisor[c] = wmul(P.one_d, f.slot_a.range[c]);
    if (divisor[c] == 0) return fail("cdiv: zero divisor");
  }
  if (K.key_level.div == 0) return fail("cdiv: zero divisor");
  OSTREL_TRY(checked_clamp(0, 0, K.key_level.max));
  const SpanTables level(span, [&](size_t c, int64_t v) {
    return s16(exact_quotient(w32(wmul(wmul(v - f.slot_a.lo[c], f.slot_a.range[1]), K.key_level.milli)), divisor[c]));
  });

  if (roll.have_base) OSTREL_TRY(clamped_index(P.base_chroma, 0));
  f.base_coloured = static_cast<int64_t>(listed.size());
  f.slot_b = f.slot_a;
  if (roll.have_base && f.base_coloured > 0 && f.base_coloured < f.n)
    f.slot_b = neutral_percentiles(f, all, P.pct_lo, P.pct_hi).value_or(f.slot_a);

  // With the sums and bins, the provisional seeds: chromatic samples by
  // the percentiles without base-coloured samples, left out of slot_c
  // (which counts the samples that stay neutral).
  const Int3 divisor_b = OSTREL_TRY(stretch_divisors(f.slot_b, roll.tables));
  const std::vector<int64_t> squares = OSTREL_TRY(squared_by_bin(P.chroma_t2));
  const auto last_bin = static_cast<int64_t>(squares.size()) - 1;
  const int64_t k = K.image_stats.milli;
  {
    const SpanTables stretch(span, [&](size_t c, int64_t v) { return stretched(v, c, f.slot_b, k, divisor_b); });
    CodeHistograms neutral = all.empty_like();
    CodeHistograms::Counter count(neutral);
    int64_t neutral_count = 0;
    const SmallQuotient bin_divisor(K.key_level.div);
    const TableView levels = level.view();
    const TableView stretch_b = stretch.view();
    f.sums.resize(n);
    f.bins.resize(n);
    const int64_t* scaled = f.scaled.data();
    const uint8_t* flags = f.flags.data();
    int64_t* sums = f.sums.data();
    int64_t* bins = f.bins.data();
    const int64_t* thresholds = squares.data();
    const int64_t bin_max = K.key_level.max;
    for (size_t p = 0; p < n; ++p) {
      const int64_t* t = scaled + p * 3;
      const int64_t sum = s16(levels(0, t[0]) + levels(1, t[1]) + levels(2, t[2]));
      const int64_t bin = std::clamp<int64_t>(bin_divisor(sum) + koff, 0, bin_max);
      sums[p] = sum;
      bins[p] = bin;
      if (flags[p] != flag_neutral) continue;
      const int64_t chroma2 = normalised(stretch_b(0, t[0]), stretch_b(1, t[1]), stretch_b(2, t[2])).chroma2;
      if (thresholds[std::clamp<int64_t>(bin, 0, last_bin)] > chroma2) {
        count.add(t[0], t[1], t[2]);
        ++neutral_count;
      }
    }
    neutral.counted(neutral_count);
    f.slot_c = neutral.percentiles(P.pct_lo, P.pct_hi).value_or(f.slot_b);
  }

  // Seeds: chromatic samples by the neutral-only percentiles, in sample
  // order until every sample that is not base-coloured is one.
  {
    const Int3 divisor_c = OSTREL_TRY(stretch_divisors(f.slot_c, roll.tables));
    const SpanTables stretch(span, [&](size_t c, int64_t v) { return stretched(v, c, f.slot_c, k, divisor_c); });
    f.norm.resize(n * 3);
    f.chroma2.resize(n);
    int64_t added = 0;
    const int64_t seed_cap = f.n - f.base_coloured;
    const TableView stretch_c = stretch.view();
    const int64_t* scaled = f.scaled.data();
    const int64_t* bins = f.bins.data();
    const int64_t* thresholds = squares.data();
    uint8_t* flags = f.flags.data();
    int64_t* norm = f.norm.data();
    int64_t* chroma2 = f.chroma2.data();
    for (size_t p = 0; p < n; ++p) {
      const int64_t* t = scaled + p * 3;
      const Normalised s = normalised(stretch_c(0, t[0]), stretch_c(1, t[1]), stretch_c(2, t[2]));
      norm[p * 3] = s.n0;
      norm[p * 3 + 1] = s.n1;
      norm[p * 3 + 2] = s.n2;
      chroma2[p] = s.chroma2;
      const int64_t thr2 = thresholds[std::clamp<int64_t>(bins[p], 0, last_bin)];
      if (added < seed_cap && flags[p] == flag_neutral && thr2 <= s.chroma2) {
        flags[p] = flag_seed;
        listed.push_back(static_cast<int64_t>(p));
        ++added;
      }
    }
    f.seeds = f.base_coloured + added;
  }

  f.coloured = f.seeds;
  if (f.seeds > 0 && f.seeds < f.n) OSTREL_TRY(grow_coloured(f, listed, roll.tables));

  f.slot_d = neutral_percentiles(f, all, P.pct_lo, P.pct_hi).value_or(f.slot_c);
  for (size_t c = 0; c < 3; ++c) f.mean[c] = OSTREL_TRY(cdiv(total[c], f.n));
  return f;
}

}  // namespace ostrel::legacy
