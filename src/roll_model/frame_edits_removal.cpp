/*
 * Removes inspector rows in two steps: edit_removal_of resolves them against the roll without
 * changing it, and remove_frame_edits carries the result out. Edits are found again by seq, but
 * spots are kept as plain indices, so the heal spot list must not change between the two calls.
 */
#include "roll_model/frame_edits_removal.h"

#include "roll_model/frame_edits.h"

#include <algorithm>
#include <variant>

namespace ostrel::gui {
namespace {

bool orientation_edit(const EditOp& op) {
  return std::holds_alternative<TurnEdit>(op) || std::holds_alternative<FlipHEdit>(op) ||
         std::holds_alternative<FlipVEdit>(op);
}

}  // namespace

EditRemoval edit_removal_of(const RollModel& roll, uint32_t frame, std::span<const InspectorRow> rows) {
  EditRemoval removal;
  const auto ops = roll.frame_ops.find(frame);
  for (const auto& [kind, value] : rows) {
    if (kind == inspector_row_edit && ops != roll.frame_ops.end()) {
      const auto it = std::find_if(ops->second.begin(), ops->second.end(),
                                   [value = value](const FrameOp& op) { return op.seq == value; });
      if (it != ops->second.end()) removal.edits.push_back(*it);
    } else if (kind == inspector_row_spot && value < roll.session.heal_spots.size()) {
      removal.spots.push_back(static_cast<size_t>(value));
    }
  }
  // Sorted first because std::unique drops only neighbouring duplicates. A spot named twice would
  // otherwise erase its neighbour too: rows 5, 2, 5 become 2, 5.
  std::sort(removal.spots.begin(), removal.spots.end());
  removal.spots.erase(std::unique(removal.spots.begin(), removal.spots.end()), removal.spots.end());
  // In a mixed removal the first edit decides the kind, and spots count only when there are no
  // edits; an empty removal also ends up as HealSpots.
  removal.kind = removal.edits.empty()                    ? EditKind::HealSpots
                 : orientation_edit(removal.edits[0].set) ? EditKind::Orientation
                                                          : EditKind::Grade;
  return removal;
}

void remove_frame_edits(RollModel& roll, uint32_t frame, const EditRemoval& removal) {
  for (const FrameOp& removed : removal.edits) {
    if (auto list = roll.frame_ops.find(frame); list != roll.frame_ops.end())
      std::erase_if(list->second, [&](const FrameOp& op) { return op.seq == removed.seq; });
    // Runs even when the history no longer lists the edit, so the value returns to its default
    // either way.
    reapply_frame_edits(roll, frame, removed.set, false);
  }
  // Sweeps the whole map, so that no frame keeps an empty history.
  std::erase_if(roll.frame_ops, [](const auto& entry) { return entry.second.empty(); });
  // From the highest index down, so that the lower ones stay valid.
  for (auto it = removal.spots.rbegin(); it != removal.spots.rend(); ++it)
    roll.session.heal_spots.erase(roll.session.heal_spots.begin() + static_cast<std::ptrdiff_t>(*it));
  if (!removal.edits.empty()) roll.changes.outdated_pictures.insert(frame);
}

}  // namespace ostrel::gui
