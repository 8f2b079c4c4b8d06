#include "legacy/frame_analysis.h"

#include "legacy/frame_analysis_phases.h"

#include <algorithm>
#include <utility>

namespace ostrel::legacy {
namespace {

// Gives up what x holds. `x = {}` would not: on a vector it assigns an
// empty list, which keeps the buffer.
template <class T>
void free_all(T& x) {
  x = T();
}

// The per-sample lists of `from` (a frame's statistics made again from its
// grid) moved into the frame's record; its summary stays as it was.
void lend_samples(FrameAnalysis& into, FrameAnalysis&& from) {
  into.codes = std::move(from.codes);
  into.scaled = std::move(from.scaled);
  into.sums = std::move(from.sums);
  into.bins = std::move(from.bins);
  into.norm = std::move(from.norm);
  into.chroma2 = std::move(from.chroma2);
  into.flags = std::move(from.flags);
}

// Frame i's samples made again into its record: phase 1 gives the same
// lists from the same grid.
Result<void> remake_samples(FrameAnalysis& f, RollGrids& frames, size_t i, const RollContext& roll) {
  lend_samples(f, OSTREL_TRY(frame_statistics(OSTREL_TRY(frames.grid(i)), roll)));
  return {};
}

// The grids of a list, each handed out as a copy (the last pass may move
// them: see take_last_pass).
class ListedGrids final : public RollGrids {
 public:
  explicit ListedGrids(std::vector<SampleGrid> grids) : grids_(std::move(grids)) {}
  [[nodiscard]] size_t count() const override { return grids_.size(); }
  Result<SampleGrid> grid(size_t i) override { return last_pass_ ? std::move(grids_[i]) : grids_[i]; }
  void take_last_pass() { last_pass_ = true; }

 private:
  std::vector<SampleGrid> grids_;
  bool last_pass_ = false;
};

}  // namespace

RollContext roll_context(const Int3& base, const Int3& scale, const LegacyTables& tables) {
  RollContext roll{tables};
  for (size_t c = 0; c < 3; ++c) roll.gain[c] = static_cast<double>(scale[c]) / 1024.0;
  roll.have_base = base[1] != 0;
  for (size_t c = 0; c < 3; ++c)
    roll.base_used[c] = scale_code(roll.have_base ? base[c] : tables.params.default_base[c], roll.gain[c]);
  return roll;
}

void release_frame_samples(FrameAnalysis& f) {
  free_all(f.codes);
  free_all(f.scaled);
  free_all(f.sums);
  free_all(f.bins);
  free_all(f.norm);
  free_all(f.chroma2);
  free_all(f.flags);
  free_all(f.lut);
  free_all(f.tone_lut);
}

Result<RollAnalysis> analyse_roll_in_passes(RollGrids& frames, const Int3& base, const Int3& scale,
                                            const LegacyTables& tables, bool keep_pools) {
  RollAnalysis out;
  out.scale = scale;

  // Phase 0: the base codes, scaled; without a base (G of 0) the tables' default.
  const RollContext roll = roll_context(base, scale, tables);
  for (size_t c = 0; c < 3; ++c) out.caller_base[c] = scale_code(base[c], roll.gain[c]);
  out.base_used = roll.base_used;

  // Phase 1, the first pass: each frame's statistics; its samples go
  // before the next frame's grid is made.
  const size_t count = frames.count();
  out.frames.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out.frames.push_back(OSTREL_TRY(frame_statistics(OSTREL_TRY(frames.grid(i)), roll)));
    release_frame_samples(out.frames.back());
  }

  // Phase 2, the second pass: the exclusions, grey worlds and pair
  // histograms need every frame's percentiles first, then each frame's
  // neutral samples in roll order.
  PairHistograms pairs;
  {
    ExclusionPass pass = OSTREL_TRY(ExclusionPass::start(out.frames, roll));
    for (size_t i = 0; i < count; ++i) {
      FrameAnalysis& f = out.frames[i];
      OSTREL_TRY(remake_samples(f, frames, i, roll));
      OSTREL_TRY(pass.add(f, i, count, pairs));
      release_frame_samples(f);
    }
    pass.finish(out.frames);
  }

  // Phase 3 on the summaries: the lines, not yet the tables.
  OSTREL_TRY(fit_grey_balance_lines(out.frames, roll, pairs));

  // Phase 4, the third pass: each frame's cast features from its samples
  // through its grey-balance tables; then the pooling on the summaries.
  {
    CastScratch scratch;
    for (size_t i = 0; i < count; ++i) {
      FrameAnalysis& f = out.frames[i];
      OSTREL_TRY(remake_samples(f, frames, i, roll));
      f.lut = build_channel_luts(f.sl, f.al);
      OSTREL_TRY(frame_cast(f, roll, scratch));
      release_frame_samples(f);
    }
  }
  OSTREL_TRY(pool_similar_casts(out.frames, roll, keep_pools));

  // Phases 5 and 6 on the summaries.
  OSTREL_TRY(bound_tone_lines(out, roll));
  OSTREL_TRY(build_hd_table(out, roll, base[1], pairs));
  return out;
}

Result<FrameAnalysis> restore_frame_samples(const RollAnalysis& analysis, size_t i, SampleGrid grid, const Int3& base,
                                            const LegacyTables& tables) {
  if (i >= analysis.frames.size())
    return fail_fmt("frame {} is not among the {} frames analysed", i, analysis.frames.size());
  const RollContext roll = roll_context(base, analysis.scale, tables);
  FrameAnalysis f = analysis.frames[i];
  lend_samples(f, OSTREL_TRY(frame_statistics(std::move(grid), roll)));
  f.lut = build_channel_luts(f.sl, f.al);
  build_tone_luts(f, tables);
  return f;
}

Result<RollAnalysis> analyse_roll_frames(std::vector<SampleGrid> frames, const Int3& base, const Int3& scale,
                                         const LegacyTables& tables) {
  ListedGrids grids(std::move(frames));
  RollAnalysis out = OSTREL_TRY(analyse_roll_in_passes(grids, base, scale, tables, true));
  grids.take_last_pass();
  for (size_t i = 0; i < out.frames.size(); ++i)
    out.frames[i] = OSTREL_TRY(restore_frame_samples(out, i, OSTREL_TRY(grids.grid(i)), base, tables));
  return out;
}

}  // namespace ostrel::legacy
