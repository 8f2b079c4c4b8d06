#include "legacy/frame_analysis.h"

#include "legacy/frame_analysis_phases.h"

#include <algorithm>

namespace ostrel::legacy {

RollContext roll_context(const Int3& base, const Int3& scale, const LegacyTables& tables) {
  RollContext roll{tables};
  for (size_t c = 0; c < 3; ++c) roll.gain[c] = static_cast<double>(scale[c]) / 1024.0;
  roll.have_base = base[1] != 0;
  for (size_t c = 0; c < 3; ++c)
    roll.base_used[c] = scale_code(roll.have_base ? base[c] : tables.params.default_base[c], roll.gain[c]);
  return roll;
}

Result<RollAnalysis> analyse_roll_frames(std::vector<SampleGrid> frames, const Int3& base, const Int3& scale,
                                         const LegacyTables& tables) {
  RollAnalysis out;
  out.scale = scale;

  // Phase 0: the base codes, scaled; without a base (G of 0) the tables' default.
  const RollContext roll = roll_context(base, scale, tables);
  for (size_t c = 0; c < 3; ++c) out.caller_base[c] = scale_code(base[c], roll.gain[c]);
  out.base_used = roll.base_used;

  out.frames.reserve(frames.size());
  for (SampleGrid& grid : frames) out.frames.push_back(OSTREL_TRY(frame_statistics(std::move(grid), roll)));

  PairHistograms pairs;
  OSTREL_TRY(exclude_and_pool(out.frames, roll, pairs));
  OSTREL_TRY(fit_grey_balance(out.frames, roll, pairs));
  OSTREL_TRY(measure_cast_features(out.frames, roll));
  OSTREL_TRY(bound_tone_slopes(out, roll));
  OSTREL_TRY(build_hd_table(out, roll, base[1], pairs));
  return out;
}

}  // namespace ostrel::legacy
