/*
 * Brings a frame's edit history in line with its current values. wanted_ops derives the edits
 * those values amount to, and compact_frame_ops merges them into the stored list, matching entries
 * by their kind, the index in the EditOp variant. The values lead and the history follows: nothing
 * here changes how the frame looks.
 */
#include "roll_model/frame_history.h"

#include "roll_model/frame_edits.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float recorded_from = 0.005f;

std::vector<EditOp> wanted_ops(const RollModel& roll, uint32_t frame) {
  std::vector<EditOp> wanted;
  if (const auto own = frame_own_levels(roll, frame)) wanted.emplace_back(LevelsEdit{*own});
  const auto correction_it = roll.frame_corrections.find(frame);
  const Correction c = correction_it == roll.frame_corrections.end() ? Correction{} : correction_it->second;
  if (std::fabs(c.d) >= recorded_from) wanted.emplace_back(DensityEdit{c.d});
  if (std::fabs(c.c) >= recorded_from) wanted.emplace_back(CyanEdit{c.c});
  if (std::fabs(c.m) >= recorded_from) wanted.emplace_back(MagentaEdit{c.m});
  if (std::fabs(c.y) >= recorded_from) wanted.emplace_back(YellowEdit{c.y});
  if (std::fabs(c.contrast - 1.0f) >= recorded_from) wanted.emplace_back(GradeEdit{c.contrast});
  const auto turns_it = roll.quarter_turns.find(frame);
  const uint8_t turns = turns_it == roll.quarter_turns.end() ? 0 : turns_it->second;
  // A turn made by hand that equals the automatic one is no edit, as switching it off would change
  // nothing.
  if (roll.turned_by_hand.count(frame) != 0 && turns != automatic_turn(roll, frame))
    wanted.emplace_back(TurnEdit{turns});
  if (const auto m = roll.mirrors.find(frame); m != roll.mirrors.end()) {
    if (m->second.first) wanted.emplace_back(FlipHEdit{});
    if (m->second.second) wanted.emplace_back(FlipVEdit{});
  }
  return wanted;
}

}  // namespace

// With edit_seq 6 and a history of density 3, cyan 4 switched off and density 6, wanting density
// and grade gives density 3 with the new value, cyan 4 still off and a new grade 7.
void compact_frame_ops(RollModel& roll, uint32_t frame) {
  const std::vector<EditOp> wanted = wanted_ops(roll, frame);
  const auto wanted_kind = [&](size_t kind) {
    return std::any_of(wanted.begin(), wanted.end(), [kind](const EditOp& op) { return op.index() == kind; });
  };
  std::vector<FrameOp> history;
  // The list is moved out, which leaves the map entry unspecified until the end of the function
  // erases or replaces it.
  if (const auto it = roll.frame_ops.find(frame); it != roll.frame_ops.end()) history = std::move(it->second);
  std::vector<FrameOp> kept;
  std::vector<bool> seen(std::variant_size_v<EditOp>, false);
  for (FrameOp& op : history) {
    const size_t kind = op.set.index();
    const bool first = !seen[kind];
    seen[kind] = true;
    if (first && (op.off || wanted_kind(kind))) kept.push_back(std::move(op));
  }
  // New kinds take their seq in the order wanted_ops lists them, so that order decides how edits
  // first seen together are numbered.
  for (const EditOp& op : wanted) {
    const auto it =
        std::find_if(kept.begin(), kept.end(), [&](const FrameOp& k) { return k.set.index() == op.index(); });
    if (it != kept.end()) {
      it->set = op;
      it->off = false;
    } else {
      kept.push_back(FrameOp{++roll.session.edit_seq, false, op});
    }
  }
  if (kept.empty()) roll.frame_ops.erase(frame);
  else roll.frame_ops[frame] = std::move(kept);
}

}  // namespace ostrel::gui
