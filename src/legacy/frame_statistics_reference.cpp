// Phase 1 of the frame analysis written step by step, each step one pass
// over the samples in its own small function: the reference that the
// fused passes of frame_statistics are tested against. Readable first; it
// allocates and walks the samples many times over. The steps, numbered as
// frame_statistics names them:
//   1. the codes scaled by the channel gains;
//   2. slot_a, the percentiles of all samples;
//   3. the channel sums;
//   4. the level offset of the darkest green against the base;
//   5. per sample the normalised sum and its level bin;
//   6. the samples far from the base's colour, flagged base-coloured;
//   7. slot_b, the percentiles without them;
//   8. provisional seeds, chromatic by slot_b;
//   9. slot_c, the percentiles without base-coloured samples and
//      provisional seeds, which are then cleared;
//  10. the seeds, chromatic by slot_c, with the normalisation kept;
//  11. the coloured region grown from them;
//  12. slot_d, the percentiles of the samples left neutral;
//  13. the channel means.
#include "legacy/frame_analysis_phases.h"

#include <algorithm>

namespace ostrel::legacy {
namespace {

// Step 1: every code times its channel's gain, clamped to 0..4095.
void scale_codes(FrameAnalysis& f, const RollContext& roll) {
  f.scaled.resize(f.codes.size());
  for (size_t i = 0; i < f.codes.size(); ++i) f.scaled[i] = scale_code(f.codes[i], roll.gain[i % 3]);
}

// Step 3: the sum of each channel's scaled codes.
Int3 channel_sums(const FrameAnalysis& f) {
  Int3 total{};
  for (size_t i = 0; i < f.scaled.size(); ++i) total[i % 3] += f.scaled[i];
  return total;
}

// Step 5: per sample, the 16-bit sum of its three codes stretched to the
// green range of slot_a, and its level bin.
Result<void> sums_and_bins(FrameAnalysis& f, int64_t koff, const LegacyTables& tables) {
  const Params& P = tables.params;
  const KKeyLevel& key = tables.constants.key_level;
  const PercentileSet& a = f.slot_a;
  const auto n = static_cast<size_t>(f.n);
  f.sums.resize(n);
  f.bins.resize(n);
  for (size_t p = 0; p < n; ++p) {
    int64_t sum = 0;
    for (size_t c = 0; c < 3; ++c) {
      const int64_t stretched = w32(wmul(wmul(f.scaled[p * 3 + c] - a.lo[c], a.range[1]), key.milli));
      sum += s16(OSTREL_TRY(cdiv(stretched, wmul(P.one_d, a.range[c]))));
    }
    f.sums[p] = s16(sum);
    f.bins[p] = OSTREL_TRY(checked_clamp(OSTREL_TRY(cdiv(f.sums[p], key.div)) + koff, 0, key.max));
  }
  return {};
}

// Step 6: samples far from the film base's own colour, flagged and listed.
Result<void> mark_base_coloured(FrameAnalysis& f, const RollContext& roll, std::vector<int64_t>& listed) {
  const Params& P = roll.tables.params;
  const int64_t offset = roll.tables.constants.base_colour.offset;
  for (size_t p = 0; p < static_cast<size_t>(f.n); ++p) {
    Int3 d{};
    for (size_t c = 0; c < 3; ++c) d[c] = f.scaled[p * 3 + c] - roll.base_used[c];
    const int64_t sum = d[0] + d[1] + d[2];
    const size_t idx = std::min<size_t>(OSTREL_TRY(clamped_index(P.base_chroma, sum / 3)), 1023);
    const int64_t q = std::max<int64_t>(w32(sum * sum - 3 * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2])), 0);
    if (P.base_chroma[idx] + offset <= q) {
      f.flags[p] = flag_base_coloured;
      listed.push_back(static_cast<int64_t>(p));
    }
  }
  return {};
}

// The percentiles of the samples still flagged neutral, or `fallback` when there are none.
PercentileSet unflagged_percentiles(const FrameAnalysis& f, const PercentileSet& fallback, const Params& P) {
  return channel_percentiles(f.scaled, f.flags, P.pct_lo, P.pct_hi).value_or(fallback);
}

// Step 8: neutral samples chromatic by the percentiles `set` become
// provisional seeds.
Result<void> mark_provisional_seeds(FrameAnalysis& f, const PercentileSet& set, const LegacyTables& tables) {
  const NormalisedSamples s = OSTREL_TRY(normalise_samples(f.scaled, set, f.bins, tables));
  for (size_t p = 0; p < static_cast<size_t>(f.n); ++p)
    if (f.flags[p] == flag_neutral && s.thr2[p] <= s.chroma2[p]) f.flags[p] = flag_seed;
  return {};
}

// Step 10: the normalisation by slot_c kept in the record, and, in sample
// order, the neutral samples it finds chromatic flagged as seeds and
// listed, until every sample that is not base-coloured is one.
Result<void> mark_seeds(FrameAnalysis& f, const LegacyTables& tables, std::vector<int64_t>& listed) {
  const NormalisedSamples s = OSTREL_TRY(normalise_samples(f.scaled, f.slot_c, f.bins, tables));
  f.norm.assign(s.norm.begin(), s.norm.end());
  f.chroma2.assign(s.chroma2.begin(), s.chroma2.end());
  int64_t added = 0;
  const int64_t cap = f.n - f.base_coloured;
  for (size_t p = 0; p < static_cast<size_t>(f.n) && added < cap; ++p)
    if (f.flags[p] == flag_neutral && s.thr2[p] <= s.chroma2[p]) {
      f.flags[p] = flag_seed;
      listed.push_back(static_cast<int64_t>(p));
      ++added;
    }
  f.seeds = f.base_coloured + added;
  return {};
}

}  // namespace

Result<FrameAnalysis> frame_statistics_reference(SampleGrid grid, const RollContext& roll) {
  const Params& P = roll.tables.params;
  FrameAnalysis f = OSTREL_TRY(frame_of_grid(std::move(grid)));
  scale_codes(f, roll);  // 1

  const auto slot_a = channel_percentiles(f.scaled, std::nullopt, P.pct_lo, P.pct_hi);  // 2
  if (!slot_a) return fail("a frame has pixels");
  f.slot_a = *slot_a;
  const Int3 total = channel_sums(f);  // 3

  const int64_t koff = OSTREL_TRY(level_offset(f.slot_a, roll));  // 4
  OSTREL_TRY(sums_and_bins(f, koff, roll.tables));                // 5

  f.flags.assign(static_cast<size_t>(f.n), flag_neutral);  // 6
  std::vector<int64_t> listed;
  if (roll.have_base) OSTREL_TRY(mark_base_coloured(f, roll, listed));
  f.base_coloured = static_cast<int64_t>(listed.size());

  f.slot_b = f.slot_a;  // 7
  if (roll.have_base && f.base_coloured > 0 && f.base_coloured < f.n) f.slot_b = unflagged_percentiles(f, f.slot_a, P);

  OSTREL_TRY(mark_provisional_seeds(f, f.slot_b, roll.tables));  // 8
  f.slot_c = unflagged_percentiles(f, f.slot_b, P);              // 9
  std::replace(f.flags.begin(), f.flags.end(), flag_seed, flag_neutral);

  OSTREL_TRY(mark_seeds(f, roll.tables, listed));  // 10

  f.coloured = f.seeds;  // 11
  if (f.seeds > 0 && f.seeds < f.n) OSTREL_TRY(grow_coloured(f, listed, roll.tables));

  f.slot_d = unflagged_percentiles(f, f.slot_c, P);                            // 12
  for (size_t c = 0; c < 3; ++c) f.mean[c] = OSTREL_TRY(cdiv(total[c], f.n));  // 13
  return f;
}

}  // namespace ostrel::legacy
