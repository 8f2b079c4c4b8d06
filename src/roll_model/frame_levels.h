// Each frame's levels and colour correction on the open roll: from the
// frame's own analysis, from the roll's film base measured in the gaps and
// from what the user set by hand. The numbers come from the colour engine's
// automatic levels; this chain decides what is passed to them and when.
// Interface thread only. A rule that changes what a frame looks like notes
// the frame in `changes` for the window to draw it again.
//
// A frame's levels are waiting (in `levels_pending`), automatic (equal to
// its `auto_levels`) or explicit (in `colour_edited`); only automatic frames
// follow roll-wide changes.
#pragma once

#include "base/result.h"
#include "roll_model/levels_snap.h"
#include "roll_model/roll_model.h"

#include <array>
#include <cstdint>
#include <optional>

namespace ostrel::gui {

// The film's process code: 0 C-41, 1 B&W, 2 E-6, 3 B&W reversal; a roll
// without a film counts as C-41.
uint8_t roll_process(const RollModel& roll);

// ((base_level or 230/255) - pedestal) x 255, held to 2..254.
float fixed_black_point(const ScanMeta& scan);

// The base triple the colour engine's histogram levels are given: the
// fixed black point in every channel. A negative's white may not fall
// below it; for a slide it stands for the clear film, the white. A slide's
// measured base is no white: the gaps between its frames are unexposed
// film, the densest it has.
legacy::Triple histogram_levels_base(const RollModel& roll);

// The roll base's medians as the solver takes them: each held to 2..254.5.
legacy::Triple solver_base(const std::array<float, 3>& roll_base);

// Solves the frame again when its analysed centre or the roll base moved.
// `solved`, when given and made against the roll's present solver base,
// stands for the solve (the frame processor solves beside its render, off
// the interface thread); any other is ignored and the frame solved here.
void refresh_frame_autolevels(RollModel& roll, uint32_t frame, const legacy::SolvedFrameAutoLevels* solved = nullptr);

// The levels the frame gets when nobody set them by hand.
legacy::FrameLevels effective_frame_levels(const RollModel& roll, uint32_t frame);

struct ComputedLevels {
  legacy::FrameLevels levels;
  std::optional<AutoLevelsSolution> solution;
};

// Levels from a frame's analysis; the solution when the roll-wide solver
// gave one.
ComputedLevels compute_frame_levels(const RollModel& roll, const legacy::ChannelHistograms& histograms,
                                    const legacy::CellGrid* grid,
                                    const legacy::SolvedFrameAutoLevels* solved = nullptr);

// The roll calibration when there is one, else the frame's automatic levels
// balanced over every frame's solution.
legacy::FrameLevels frame_levels_from_solution(const RollModel& roll, const legacy::ChannelHistograms& histograms,
                                               const AutoLevelsSolution& solution);

// The frame's own calibration: its dense end sets the black point, the roll
// its balance; the roll calibration is not consulted.
std::optional<legacy::FrameLevels> frame_own_calibration_levels(const RollModel& roll, uint32_t frame);

// Makes these the frame's effective levels and forgets what depends on them.
void store_frame_levels(RollModel& roll, uint32_t frame, const legacy::FrameLevels& levels);

// The frame follows its automatic levels again: with `analysed` they are
// solved again where their inputs moved and stored; without, the frame
// waits for levels until its analysis comes.
void return_to_automatic_levels(RollModel& roll, uint32_t frame, bool analysed);
template <ExtendedRollModel Roll>
void return_to_automatic_levels(Roll&, uint32_t, bool) = delete;

// Gives the frame its levels (stored order: black, white, gamma, crossover)
// and correction as an undo step or a record holds them; without levels the
// frame returns to its automatic levels. A non-finite value is never kept:
// the record's writer could not write it back. The frame's pictures are
// outdated.
void set_frame_grade(RollModel& roll, uint32_t frame, const std::optional<std::array<LevelsSnap, 4>>& levels,
                     const Correction& correction);
template <ExtendedRollModel Roll>
void set_frame_grade(Roll&, uint32_t, const std::optional<std::array<LevelsSnap, 4>>&, const Correction&) = delete;

// After the roll's conversion switched: every frame waits for levels and is
// measured again, as if the roll were new; nothing measured or levelled for
// the conversion before can reach a frame. Every picture is outdated and the
// film base is to be measured again.
void level_roll_afresh(RollModel& roll);
template <ExtendedRollModel Roll>
void level_roll_afresh(Roll&) = delete;

// After a roll-wide change: every frame that still follows its automatic
// levels gets them again.
void recompute_all_frame_levels(RollModel& roll);

// A frame whose levels came with it (from the roll's record, or back with
// an undone removal), met by its first analysis since: unless they were set
// explicitly, or are `kept` (the film's default profile's, which a frame
// keeps over its automatic levels), they are the automatic levels it had
// when they were written, and it follows the roll's levels again, as it
// would have had its scan ended there and then.
void follow_levels_that_came_with_it(RollModel& roll, uint32_t frame, const legacy::FrameLevels* kept);

// Stores a frame's new analysis. A frame still waiting for levels gets them
// now; an analysed frame has its solution renewed when its inputs moved.
// `solved` as refresh_frame_autolevels takes it.
void take_frame_analysis(RollModel& roll, uint32_t frame, FrameAnalysis analysis,
                         const legacy::SolvedFrameAutoLevels* solved = nullptr);

// Levels in memory (black, gamma, white, crossover) and stored (black,
// white, gamma, crossover), channel by channel.
std::array<LevelsSnap, 4> stored_levels(const legacy::FrameLevels& levels);
legacy::FrameLevels levels_in_memory(const std::array<LevelsSnap, 4>& stored);

bool neutral_correction(const Correction& c);

// A copy with every non-finite field at its neutral value; `repaired`
// counts them.
Correction finite_correction(const Correction& c, int& repaired);

}  // namespace ostrel::gui
