/*
 * Takes one undo snapshot, strips each listed frame of its own colour state, gives it automatic
 * levels or queues it for them, and saves once at the end.
 */
#include "gui/roll/frame_reset.h"

#include "gui/roll/frame_levels.h"
#include "gui/roll/frame_orientation.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history.h"

#include <algorithm>
#include <variant>

namespace ostrel::gui {
namespace {

bool orientation_entry(const FrameOp& op) {
  return std::holds_alternative<TurnEdit>(op.set) || std::holds_alternative<FlipHEdit>(op.set) ||
         std::holds_alternative<FlipVEdit>(op.set);
}

}  // namespace

Result<void> reset_frame_edits(RollSession& roll, const std::vector<uint32_t>& frames, bool also_roll) {
  // Taken before the first erase, so that the snapshot still holds the colour state the loop
  // removes.
  push_undo_snapshot(roll, EditKind::Grade, false);
  for (const uint32_t b : frames) {
    roll.colour_edited.erase(b);
    roll.frame_corrections.erase(b);
    // An emptied history stays until the next compaction.
    if (const auto ops = roll.frame_ops.find(b); ops != roll.frame_ops.end())
      std::erase_if(ops->second, [](const FrameOp& op) { return !orientation_entry(op); });
    const auto analysis = roll.frame_analysis.find(b);
    if (analysis != roll.frame_analysis.end() && analysis->second.grid) {
      refresh_frame_autolevels(roll, b);
      const legacy::FrameLevels automatic = effective_frame_levels(roll, b);
      store_frame_levels(roll, b, automatic);
      roll.auto_levels[b] = automatic;
    } else {
      // Without an analysis grid no levels can be computed here, so the old ones go and the number
      // waits in `levels_pending`.
      roll.frame_levels.erase(b);
      roll.levels_pending.insert(b);
    }
    invalidate_frame_preview(roll, b);
  }
  if (also_roll) {
    // A roll without a calibration keeps its present levels, while its correction still goes to
    // neutral.
    if (roll.roll_calibration) roll.roll_levels = *roll.roll_calibration;
    roll.roll_correction = Correction{};
  }
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
