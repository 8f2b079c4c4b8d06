/*
 * Strips the colour state of listed frames out of the roll's per-frame maps, then has
 * return_to_automatic_levels settle their levels. History entries are filtered by the kind of edit
 * they hold, so turns and mirrors outlive the reset.
 */
#include "roll_model/frame_reset.h"

#include "roll_model/frame_levels.h"

#include <algorithm>
#include <variant>

namespace ostrel::gui {
namespace {

bool orientation_entry(const FrameOp& op) {
  return std::holds_alternative<TurnEdit>(op.set) || std::holds_alternative<FlipHEdit>(op.set) ||
         std::holds_alternative<FlipVEdit>(op.set);
}

}  // namespace

void reset_frame_grades(RollModel& roll, const std::vector<uint32_t>& frames, bool also_roll) {
  for (const uint32_t b : frames) {
    roll.colour_edited.erase(b);
    roll.frame_corrections.erase(b);
    // An emptied history stays until the next compaction.
    if (const auto ops = roll.frame_ops.find(b); ops != roll.frame_ops.end())
      std::erase_if(ops->second, [](const FrameOp& op) { return !orientation_entry(op); });
    const auto analysis = roll.frame_analysis.find(b);
    // The flag is true when the frame has an analysis whose grid is present or marked as dropped;
    // a frame with no analysis entry passes false.
    return_to_automatic_levels(roll, b,
                               analysis != roll.frame_analysis.end() &&
                                   (analysis->second.grid || analysis->second.grid_dropped));
    roll.changes.outdated_pictures.insert(b);
  }
  if (also_roll) {
    if (roll.roll_calibration) roll.roll_levels = *roll.roll_calibration;
    roll.roll_correction = Correction{};
  }
}

}  // namespace ostrel::gui
