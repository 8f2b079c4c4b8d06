// Phases 5 and 6 of the frame analysis: the roll's slope limits from its
// frame count, every frame's grey-balance line with its slope held inside
// them (the tone tables), and the HD table of a roll with a base.
#include "legacy/frame_analysis_phases.h"

#include "base/num.h"

#include <algorithm>

namespace ostrel::legacy {

// The lines must come first: the tables are drawn from the bounded slope and intercept they leave
// in each frame.
Result<void> bound_tone_slopes(RollAnalysis& out, const RollContext& roll) {
  OSTREL_TRY(bound_tone_lines(out, roll));
  for (FrameAnalysis& f : out.frames) build_tone_luts(f, roll.tables);
  return {};
}

Result<void> bound_tone_lines(RollAnalysis& out, const RollContext& roll) {
  const Params& P = roll.tables.params;
  const KFinalLut& fl = roll.tables.constants.final_lut;
  const auto frames = static_cast<int64_t>(out.frames.size());
  // The clamped count is itself the index, so rolls longer than max_frames all share the factor at
  // max_frames.
  const int64_t i = OSTREL_TRY(checked_clamp(frames, 0, fl.max_frames));
  out.count_factor = OSTREL_TRY(checked_at(P.frame_count_factor, i));
  // The factor scales how far each limit lies from the unit slope. For a unit of 1024, the
  // built-in 1126 and 922 lie 102 above and 102 below it.
  out.slope_ceiling = OSTREL_TRY(cdiv(sat_add(sat_mul(P.slope_max - fl.unit, out.count_factor), fl.base), fl.pct));
  out.slope_floor = OSTREL_TRY(cdiv(sat_add(sat_mul(P.slope_min - fl.unit, out.count_factor), fl.base), fl.pct));

  for (FrameAnalysis& f : out.frames) {
    for (size_t c = 0; c < 3; ++c) {
      // The grey-balance table's value at the frame's mean, with the slope bounded.
      const int64_t m = f.mean[c];
      const int64_t at_mean = OSTREL_TRY(channel_lut_entry(f.sl[c], f.al[c], m));
      f.mean_shift[c] = at_mean - m;
      int64_t slope = f.sl[c];
      // The floor is applied before the ceiling, so the ceiling wins if the two ever cross.
      if (slope <= out.slope_floor) slope = out.slope_floor;
      if (slope > out.slope_ceiling) slope = out.slope_ceiling;
      f.bounded_slope[c] = slope;
      // Solves the intercept again so that the bounded line still passes through the frame's mean.
      // With mean 2000, value 2100 and slope 1100, 2000 x 1100 / 1024 gives 2148 and the intercept
      // is -48; at code 2000 the line gives 2100 again, before the pedestal.
      f.intercept[c] = sat_sub(at_mean, sat_mul(m, slope) / 1024);
    }
  }
  return {};
}

void build_tone_luts(FrameAnalysis& f, const LegacyTables& tables) {
  const KFinalLut& fl = tables.constants.final_lut;
  for (size_t c = 0; c < 3; ++c) {
    const int64_t slope = f.bounded_slope[c];
    f.tone_lut[c].resize(code_levels);
    int64_t* lut = f.tone_lut[c].data();
    const int64_t intercept = f.intercept[c];
    // Intercept and pedestal as one offset where neither sum can saturate.
    const bool small = intercept > -(int64_t{1} << 40) && intercept < (int64_t{1} << 40) &&
                       fl.pedestal > -(int64_t{1} << 40) && fl.pedestal < (int64_t{1} << 40);
    // When the quick fill declines, the loop below writes the whole table instead, so both ways
    // must give the same values.
    if (small && fill_modest_line(lut, slope, intercept + fl.pedestal)) continue;
    for (size_t j = 0; j < code_levels; ++j) {
      // Multiplying before dividing by 1024 keeps the slope's fraction; the saturating steps hold
      // extreme values at the ends of the range until the clamp.
      const int64_t y = sat_add(sat_add(sat_mul(static_cast<int64_t>(j), slope) / 1024, intercept), fl.pedestal);
      lut[j] = std::clamp<int64_t>(y, 0, max_code);
    }
  }
}

// The occupied bins are counted with or without a base; the rest of the table work needs one.
Result<void> build_hd_table(RollAnalysis& out, const RollContext& roll, int64_t base_g, const PairHistograms& pairs) {
  const Params& P = roll.tables.params;
  const KHd& hd = roll.tables.constants.hd;
  for (size_t i = 0; i < 3; ++i)
    out.occupied_bins[i] = std::count_if(pairs.weight[i].begin(), pairs.weight[i].end(), [](int64_t w) { return w != 0; });
  if (!roll.have_base) {
    out.hd_enabled = false;
    out.hd_table.reset();
    out.hd_shift = hd.disabled;
    return {};
  }
  const double factor = hd.factors[2];
  std::vector<int64_t> curve(P.hd_curve.size());
  for (size_t k = 0; k < curve.size(); ++k) {
    const auto kk = static_cast<int64_t>(k);
    // Scales only the curve's distance from the identity. An entry of 140 at 100, with factor 0.5
    // and round 0, becomes 120.
    curve[k] = sat_add(kk, trunc_to_i64(static_cast<double>(P.hd_curve[k] - kk) * factor - hd.round));
  }
  if (sat_add(P.bin_scale[1], P.hd_offset) <= max_code && curve.size() < code_levels)
    return fail_fmt("index {} is outside a table of {} entries", code_levels - 1, curve.size());
  // With offset 128 and base 500 the shift is -372: codes up to 372 read entry 0, and code 1000
  // reads entry 628.
  const int64_t shift = s16(P.hd_offset - base_g);
  std::vector<int64_t> table(code_levels);
  for (size_t j = 0; j < code_levels; ++j) {
    const int64_t k = std::clamp<int64_t>(shift + static_cast<int64_t>(j), 0, max_code);
    table[j] = std::clamp<int64_t>(OSTREL_TRY(checked_at(curve, k)), 0, max_code);
  }
  // Stored only after every lookup has succeeded, so an error leaves the earlier table in place.
  out.hd_table = std::move(table);
  out.hd_enabled = true;
  out.hd_shift = shift;
  return {};
}

}  // namespace ostrel::legacy
