/*
 * Works out the levels each frame shows and keeps the roll's maps of them in step. An analysis
 * arrives through take_frame_analysis; on a negative with a measured base its cell grid is solved
 * into a solution, and the solutions together with the histograms give the levels, while other
 * rolls are levelled from the histograms alone. frame_levels holds what is shown and auto_levels
 * what was last computed: where the two are equal the frame follows later recomputations.
 * levels_pending marks frames still waiting for an analysis.
 */
#include "roll_model/frame_levels.h"

#include "base/log.h"
#include "roll_model/map_lookup.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::gui {
namespace {

bool negative_conversion(const RollModel& roll) { return roll.invert && roll_process(roll) < 2; }

// Copied into one list because each frame's levels are worked out against the solutions of the
// whole roll; the cost grows with the number of solved frames.
std::vector<AutoLevelsSolution> every_solution(const RollModel& roll) {
  std::vector<AutoLevelsSolution> all;
  all.reserve(roll.autolevel_solutions.size());
  for (const auto& [n, s] : roll.autolevel_solutions) all.push_back(s);
  return all;
}

// The roll must have a base. A solve made elsewhere counts only when it
// was made against the same base, by plain float equality.
std::optional<AutoLevelsSolution> solve(const RollModel& roll, const legacy::CellGrid& grid,
                                        const legacy::SolvedFrameAutoLevels* solved) {
  const legacy::Triple base = solver_base(*roll.roll_base);
  if (solved != nullptr && solved->base == base) return solved->solution;
  return legacy::solve_frame_autolevels(grid, base);
}

// One bad field resets the whole channel and counts once, unlike finite_correction, which repairs
// field by field.
legacy::ChannelLevels finite_channel(const legacy::ChannelLevels& l, int& repaired) {
  const bool finite =
      std::isfinite(l.black) && std::isfinite(l.gamma) && std::isfinite(l.white) && std::isfinite(l.crossover);
  if (finite) return l;
  ++repaired;
  return legacy::ChannelLevels{};
}

}  // namespace

uint8_t roll_process(const RollModel& roll) {
  return roll.session.film ? static_cast<uint8_t>(roll.session.film->process) : 0;
}

float fixed_black_point(const ScanMeta& scan) {
  const float base = scan.base_level.value_or(230.0f / 255.0f);
  // With no stored base level and a pedestal of 0.1 this gives 230 - 25.5 = 204.5.
  return std::clamp((base - scan.pedestal) * 255.0f, 2.0f, 254.0f);
}

legacy::Triple histogram_levels_base(const RollModel& roll) {
  // Measured in the gaps, a slide's base would make the black between its
  // frames the white of every picture and burn the frames out.
  const float black = fixed_black_point(roll.session.scan);
  return legacy::Triple{black, black, black};
}

legacy::Triple solver_base(const std::array<float, 3>& roll_base) {
  legacy::Triple base{};
  // Lower bound first, then the upper, as the solver's own clamp does.
  for (size_t c = 0; c < 3; ++c) base[c] = std::min(std::max(roll_base[c], 2.0f), 254.5f);
  return base;
}

// Solves the frame again only if its centre or the roll's base changed since the last solve. It
// updates the solution but not the levels shown; callers that want those follow with
// effective_frame_levels.
void refresh_frame_autolevels(RollModel& roll, uint32_t frame, const legacy::SolvedFrameAutoLevels* solved) {
  const FrameAnalysis* analysis = found(roll.frame_analysis, frame);
  if (!roll.roll_base || analysis == nullptr) return;
  const std::array<float, 4> inputs{analysis->centre, (*roll.roll_base)[0], (*roll.roll_base)[1], (*roll.roll_base)[2]};
  // Plain float equality: a NaN input never matches and is solved again.
  if (const auto* before = found(roll.autolevel_inputs, frame); before != nullptr && *before == inputs) return;
  // Leaves before anything is written, so the old solution stays in use and the old inputs still
  // differ: a later call with a grid will solve.
  if (!analysis->grid) return;
  if (auto solution = solve(roll, *analysis->grid, solved)) roll.autolevel_solutions[frame] = *solution;
  else roll.autolevel_solutions.erase(frame);
  // Recorded after a failed solve too, so that the same inputs are not tried again on each call.
  roll.autolevel_inputs[frame] = inputs;
  roll.levels_dirty = true;
}

legacy::FrameLevels effective_frame_levels(const RollModel& roll, uint32_t frame) {
  const FrameAnalysis* analysis = found(roll.frame_analysis, frame);
  if (analysis == nullptr) return identity_levels();
  if (negative_conversion(roll) && roll.roll_base) {
    if (const auto* solution = found(roll.autolevel_solutions, frame)) {
      // The roll's calibration stands for every solved frame, and is read
      // for each frame of a long roll at once: no counts unpacked for it.
      if (roll.roll_calibration) return *roll.roll_calibration;
      return frame_levels_from_solution(roll, analysis->histograms.unpack(), *solution);
    }
  }
  // Reached without a stored solution or without a negative conversion. A grid may still be solved
  // here, but the solution is not kept, as the roll is const.
  return compute_frame_levels(roll, analysis->histograms.unpack(), analysis->grid ? &*analysis->grid : nullptr).levels;
}

// Changes nothing in the roll: the solution is returned beside the levels so that the caller can
// store it. Without a grid, a base or a successful solve the histograms alone decide, and the
// empty solution tells the caller so.
ComputedLevels compute_frame_levels(const RollModel& roll, const legacy::ChannelHistograms& histograms,
                                    const legacy::CellGrid* grid, const legacy::SolvedFrameAutoLevels* solved) {
  const uint8_t process = roll_process(roll);
  if (negative_conversion(roll) && roll.roll_base && grid != nullptr) {
    if (auto solution = solve(roll, *grid, solved))
      return ComputedLevels{frame_levels_from_solution(roll, histograms, *solution), solution};
  }
  return ComputedLevels{legacy::histogram_levels(histograms, roll.invert, process, histogram_levels_base(roll), {}),
                        std::nullopt};
}

legacy::FrameLevels frame_levels_from_solution(const RollModel& roll, const legacy::ChannelHistograms& histograms,
                                               const AutoLevelsSolution& solution) {
  if (roll.roll_calibration) return *roll.roll_calibration;
  // The frame's own solution is among these only if it is stored already; take_frame_analysis
  // stores a new one after this has run.
  const std::vector<AutoLevelsSolution> all = every_solution(roll);
  const legacy::Triple base = roll.roll_base ? *roll.roll_base : legacy::Triple{};
  return legacy::frame_auto_levels(histograms, solution, base, all, roll_process(roll));
}

// Leaves roll_calibration aside on purpose of its result: these are the levels the frame's own
// solution gives, even while the roll shows one calibration for all solved frames.
std::optional<legacy::FrameLevels> frame_own_calibration_levels(const RollModel& roll, uint32_t frame) {
  const FrameAnalysis* analysis = found(roll.frame_analysis, frame);
  if (!negative_conversion(roll) || !roll.roll_base || analysis == nullptr) return std::nullopt;
  std::optional<AutoLevelsSolution> solution;
  if (const auto* stored = found(roll.autolevel_solutions, frame)) solution = *stored;
  else if (analysis->grid) solution = solve(roll, *analysis->grid, nullptr);
  if (!solution) return std::nullopt;
  const std::vector<AutoLevelsSolution> all = every_solution(roll);
  return legacy::frame_auto_levels(analysis->histograms.unpack(), *solution, *roll.roll_base, all, roll_process(roll));
}

// Both maps change together, so a frame given levels here no longer counts as waiting for them.
void store_frame_levels(RollModel& roll, uint32_t frame, const legacy::FrameLevels& levels) {
  roll.frame_levels[frame] = levels;
  roll.levels_pending.erase(frame);
}

void return_to_automatic_levels(RollModel& roll, uint32_t frame, bool analysed) {
  // With its levels gone and the frame pending, take_frame_analysis will level it when its first
  // analysis arrives.
  if (!analysed) {
    roll.frame_levels.erase(frame);
    roll.levels_pending.insert(frame);
    return;
  }
  refresh_frame_autolevels(roll, frame);
  const legacy::FrameLevels automatic = effective_frame_levels(roll, frame);
  store_frame_levels(roll, frame, automatic);
  // Recording the same value in both maps is what lets recompute_all_frame_levels find the frame
  // again.
  roll.auto_levels[frame] = automatic;
}

void set_frame_grade(RollModel& roll, uint32_t frame, const std::optional<std::array<LevelsSnap, 4>>& levels,
                     const Correction& correction) {
  int repaired = 0;
  if (levels) {
    legacy::FrameLevels own = levels_in_memory(*levels);
    for (legacy::ChannelLevels& ch : own.channels) ch = finite_channel(ch, repaired);
    store_frame_levels(roll, frame, own);
    roll.colour_edited.insert(frame);
  } else if (roll.colour_edited.erase(frame) != 0) {
    return_to_automatic_levels(roll, frame, roll.frame_analysis.count(frame) != 0);
  }
  const Correction kept = finite_correction(correction, repaired);
  if (neutral_correction(kept)) roll.frame_corrections.erase(frame);
  else roll.frame_corrections[frame] = kept;
  if (repaired > 0)
    OSTREL_WARN("ostrel", "[session] {} value{} of frame {} that {} not a number set to neutral", repaired,
                repaired == 1 ? "" : "s", frame, repaired == 1 ? "is" : "are");
  roll.changes.outdated_pictures.insert(frame);
}

void level_roll_afresh(RollModel& roll) {
  roll.frame_levels.clear();
  roll.auto_levels.clear();
  // Inputs must go together with the solutions: a remaining match would make
  // refresh_frame_autolevels return early and leave the frame without a solution.
  roll.autolevel_inputs.clear();
  roll.autolevel_solutions.clear();
  // Analyses are taken again with the frames' new pictures: a frame levels
  // itself only from its first one.
  roll.frame_analysis.clear();
  roll.roll_calibration.reset();
  roll.levels_pending.clear();
  for (const pipeline::FrameSpan& f : roll.frames) roll.levels_pending.insert(f.number);
  roll.changes.conversion_changed = true;
  roll.levels_dirty = true;
  for (const pipeline::FrameSpan& f : roll.frames) roll.changes.outdated_pictures.insert(f.number);
}

void recompute_all_frame_levels(RollModel& roll) {
  // Only frames whose levels still equal the recorded automatic ones are collected. Levels changed
  // since then differ and are left as they are.
  std::vector<uint32_t> following;
  for (const auto& [n, levels] : roll.frame_levels) {
    const auto* automatic = found(roll.auto_levels, n);
    if (automatic != nullptr && *automatic == levels) following.push_back(n);
  }
  for (const uint32_t n : following) {
    if (roll.frame_analysis.count(n) == 0) {
      // The frame keeps showing its present levels until its analysis arrives.
      roll.levels_pending.insert(n);
      continue;
    }
    refresh_frame_autolevels(roll, n);
    const legacy::FrameLevels levels = effective_frame_levels(roll, n);
    roll.auto_levels[n] = levels;
    roll.frame_levels[n] = levels;
  }
}

void follow_levels_that_came_with_it(RollModel& roll, uint32_t frame, const legacy::FrameLevels* kept) {
  // A frame levelled during a scan that ended before the roll's levels were
  // worked out for all its frames (a quit, a full disk, a crash) would
  // otherwise keep levels the rest of its roll no longer has.
  if (frame == 0 || roll.frame_analysis.count(frame) != 0 || roll.levels_pending.count(frame) != 0 ||
      roll.colour_edited.count(frame) != 0 || roll.auto_levels.count(frame) != 0)
    return;
  const legacy::FrameLevels* levels = found(roll.frame_levels, frame);
  if (levels == nullptr || (kept != nullptr && *kept == *levels)) return;
  // Makes the two maps equal, so that the next recompute_all_frame_levels takes the frame as
  // following; having no analysis, it then becomes pending.
  roll.auto_levels[frame] = *levels;
}

void take_frame_analysis(RollModel& roll, uint32_t frame, FrameAnalysis analysis,
                         const legacy::SolvedFrameAutoLevels* solved) {
  if (frame == 0) return;
  const bool waiting = roll.levels_pending.count(frame) != 0 || roll.frame_levels.count(frame) == 0;
  // Must be read before the analysis is stored below, which would make every frame look analysed
  // already.
  const bool first = roll.frame_analysis.count(frame) == 0;
  roll.frame_analysis[frame] = std::move(analysis);
  // A repeated analysis, or one for a frame that has levels and is not pending, refreshes the
  // solution but leaves the levels shown alone.
  if (!(waiting && first)) {
    refresh_frame_autolevels(roll, frame, solved);
    return;
  }
  const FrameAnalysis& stored = roll.frame_analysis.at(frame);
  const ComputedLevels computed =
      compute_frame_levels(roll, stored.histograms.unpack(), stored.grid ? &*stored.grid : nullptr, solved);
  roll.auto_levels[frame] = computed.levels;
  roll.frame_levels[frame] = computed.levels;
  roll.levels_pending.erase(frame);
  // Stored with the inputs it was made from, so that the next refresh finds a match and does not
  // solve the same grid again.
  if (computed.solution) {
    roll.autolevel_solutions[frame] = *computed.solution;
    if (roll.roll_base)
      roll.autolevel_inputs[frame] = {stored.centre, (*roll.roll_base)[0], (*roll.roll_base)[1], (*roll.roll_base)[2]};
    roll.levels_dirty = true;
  }
}

std::array<LevelsSnap, 4> stored_levels(const legacy::FrameLevels& levels) {
  std::array<LevelsSnap, 4> stored{};
  for (size_t c = 0; c < 4; ++c) stored[c] = levels_snap_from(levels.channels[c]);
  return stored;
}

legacy::FrameLevels levels_in_memory(const std::array<LevelsSnap, 4>& stored) {
  legacy::FrameLevels levels;
  for (size_t c = 0; c < 4; ++c) levels.channels[c] = channel_levels_from(stored[c]);
  return levels;
}

// Exact comparison: a tiny offset is still a correction, and NaN is not neutral, which is why
// callers run finite_correction first.
bool neutral_correction(const Correction& c) {
  return c.c == 0.0f && c.m == 0.0f && c.y == 0.0f && c.d == 0.0f && c.contrast == 1.0f;
}

// Adds to the caller's count rather than resetting it, so set_frame_grade can report levels and
// corrections in one warning.
Correction finite_correction(const Correction& c, int& repaired) {
  Correction out = c;
  const Correction neutral;
  for (auto field : {&Correction::c, &Correction::m, &Correction::y, &Correction::d, &Correction::contrast}) {
    if (!std::isfinite(out.*field)) {
      out.*field = neutral.*field;
      ++repaired;
    }
  }
  return out;
}

}  // namespace ostrel::gui
