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

std::optional<PercentileSet> channel_percentiles(std::span<const int64_t> codes,
                                                 std::optional<std::span<const uint8_t>> mask, int64_t pct_lo,
                                                 int64_t pct_hi) {
  const size_t count = codes.size() / 3;
  if (count == 0) return std::nullopt;
  auto counted = [&](size_t p) { return !mask || (p < mask->size() && (*mask)[p] == 0); };
  int64_t e = 0;
  for (size_t p = 0; p < count; ++p) e += counted(p) ? 1 : 0;
  if (e == 0) return std::nullopt;
  const int64_t lower_target = std::max<int64_t>(wmul(pct_lo, e) / 100, 1);
  const int64_t upper_target = std::max<int64_t>(wmul(100 - pct_hi, e) / 100, 1);
  // A target of 0 or 1 both mean "the first sample": raised to 1 below 2.

  PercentileSet set;
  std::vector<int64_t> histogram(code_levels);
  for (size_t c = 0; c < 3; ++c) {
    std::fill(histogram.begin(), histogram.end(), 0);
    for (size_t p = 0; p < count; ++p)
      if (counted(p)) ++histogram[static_cast<size_t>(std::clamp<int64_t>(codes[p * 3 + c], 0, max_code))];
    int64_t lo = max_code;
    for (int64_t b = 0, sum = 0; b <= max_code; ++b) {
      sum += histogram[static_cast<size_t>(b)];
      if (sum >= lower_target) {
        lo = b;
        break;
      }
    }
    int64_t top = 0;
    for (int64_t b = max_code, sum = 0; b >= 0; --b) {
      sum += histogram[static_cast<size_t>(b)];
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

Result<NormalisedSamples> normalise_samples(std::span<const int64_t> codes, const PercentileSet& set,
                                            std::span<const int64_t> bins, const LegacyTables& tables) {
  NormalisedSamples out;
  if (codes.size() < 3) return out;
  const int64_t u = tables.params.one_d;
  const int64_t k = tables.constants.image_stats.milli;
  const auto& chroma_t2 = tables.params.chroma_t2;
  const size_t count = codes.size() / 3;
  out.norm.resize(count * 3);
  out.chroma2.resize(count);
  out.thr2.resize(count);
  for (size_t p = 0; p < count; ++p) {
    Int3 q{};
    Int3 n{};
    for (size_t c = 0; c < 3; ++c) {
      // Every channel stretched to the green channel's range.
      q[c] = OSTREL_TRY(
          cdiv(w32(wmul(wmul(codes[p * 3 + c] - set.lo[c], set.range[1]), k)), wmul(u, set.range[c])));
      n[c] = s16(q[c]);
      out.norm[p * 3 + c] = n[c];
    }
    const int64_t s = w32(q[0] + q[1] + q[2]);
    // The squared distance from the grey axis, up to a constant factor.
    const int64_t chroma2 = w32(s * s - 3 * (n[0] * n[2] + (n[0] + n[2]) * n[1]));
    out.chroma2[p] = std::max<int64_t>(chroma2, 0);
    const int64_t bin = p < bins.size() ? bins[p] : 0;
    const int64_t t = chroma_t2[OSTREL_TRY(clamped_index(chroma_t2, bin))];
    out.thr2[p] = wmul(t, t);
  }
  return out;
}

namespace {

// Grows the coloured region from every listed sample (base-coloured ones
// first, then seeds) to its neighbours of similar normalised colour, until
// no more are found or every sample is coloured.
Result<void> grow_coloured(FrameAnalysis& f, const std::vector<int64_t>& listed, const LegacyTables& tables) {
  const auto& grow_t3 = tables.params.grow_t3;
  std::deque<int64_t> queue;
  for (const int64_t start : listed) {
    queue.assign(1, start);
    while (!queue.empty()) {
      const int64_t q = queue.front();
      queue.pop_front();
      const int64_t column = q / f.rows;
      const int64_t row = q % f.rows;
      const int64_t g = grow_t3[OSTREL_TRY(clamped_index(grow_t3, f.bins[static_cast<size_t>(q)]))];
      const int64_t t = wmul(g, g);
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

  f.scaled.resize(f.codes.size());
  for (size_t i = 0; i < f.codes.size(); ++i) f.scaled[i] = scale_code(f.codes[i], roll.gain[i % 3]);

  const auto slot_a = channel_percentiles(f.scaled, std::nullopt, P.pct_lo, P.pct_hi);
  if (!slot_a) return fail("a frame has pixels");
  f.slot_a = *slot_a;

  Int3 total{};
  for (size_t p = 0; p < n; ++p)
    for (size_t c = 0; c < 3; ++c) total[c] += f.scaled[p * 3 + c];

  // The level offset of the frame's darkest green against the base.
  int64_t koff = 0;
  if (roll.have_base)
    koff = OSTREL_TRY(cdiv(OSTREL_TRY(cdiv(wmul(f.slot_a.lo[1] - roll.base_used[1], K.key_level.koff_scale), P.one_d)),
                           K.key_level.div));

  // Normalised sums and level bins.
  f.sums.resize(n);
  f.bins.resize(n);
  for (size_t p = 0; p < n; ++p) {
    int64_t sum = 0;
    for (size_t c = 0; c < 3; ++c)
      sum += s16(OSTREL_TRY(cdiv(w32(wmul(wmul(f.scaled[p * 3 + c] - f.slot_a.lo[c], f.slot_a.range[1]),
                                         K.key_level.milli)),
                                 wmul(P.one_d, f.slot_a.range[c]))));
    f.sums[p] = s16(sum);
    f.bins[p] = OSTREL_TRY(checked_clamp(OSTREL_TRY(cdiv(f.sums[p], K.key_level.div)) + koff, 0, K.key_level.max));
  }

  // Samples of the film base's own colour.
  f.flags.assign(n, flag_neutral);
  std::vector<int64_t> listed;
  if (roll.have_base) {
    for (size_t p = 0; p < n; ++p) {
      Int3 d{};
      for (size_t c = 0; c < 3; ++c) d[c] = f.scaled[p * 3 + c] - roll.base_used[c];
      const int64_t sum = d[0] + d[1] + d[2];
      const int64_t m = sum / 3;
      const size_t idx = std::min<size_t>(OSTREL_TRY(clamped_index(P.base_chroma, m)), 1023);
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
    f.slot_b = channel_percentiles(f.scaled, f.flags, P.pct_lo, P.pct_hi).value_or(f.slot_a);

  // Provisional seeds, left out of slot_c and then cleared.
  const bool all_base = roll.have_base && f.base_coloured >= f.n;
  {
    const NormalisedSamples provisional = OSTREL_TRY(normalise_samples(f.scaled, f.slot_b, f.bins, roll.tables));
    if (!all_base)
      for (size_t p = 0; p < n; ++p)
        if (f.flags[p] == flag_neutral && provisional.thr2[p] <= provisional.chroma2[p]) f.flags[p] = flag_seed;
  }
  f.slot_c = channel_percentiles(f.scaled, f.flags, P.pct_lo, P.pct_hi).value_or(f.slot_b);
  std::replace(f.flags.begin(), f.flags.end(), flag_seed, flag_neutral);

  // Seeds: chromatic samples by the neutral-only percentiles.
  NormalisedSamples normalised = OSTREL_TRY(normalise_samples(f.scaled, f.slot_c, f.bins, roll.tables));
  f.norm = std::move(normalised.norm);
  f.chroma2 = std::move(normalised.chroma2);
  int64_t added = 0;
  const int64_t seed_cap = f.n - f.base_coloured;
  for (size_t p = 0; p < n && added < seed_cap; ++p)
    if (f.flags[p] == flag_neutral && normalised.thr2[p] <= f.chroma2[p]) {
      f.flags[p] = flag_seed;
      listed.push_back(static_cast<int64_t>(p));
      ++added;
    }
  f.seeds = f.base_coloured + added;

  f.coloured = f.seeds;
  if (f.seeds > 0 && f.seeds < f.n) OSTREL_TRY(grow_coloured(f, listed, roll.tables));

  f.slot_d = channel_percentiles(f.scaled, f.flags, P.pct_lo, P.pct_hi).value_or(f.slot_c);
  for (size_t c = 0; c < 3; ++c) f.mean[c] = OSTREL_TRY(cdiv(total[c], f.n));
  return f;
}

}  // namespace ostrel::legacy
