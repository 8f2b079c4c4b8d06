/*
 * Removes the ticked inspector rows from a frame in two phases. The rows are first resolved into
 * copies of the recorded edits and a list of heal spot indexes, with nothing in the roll touched.
 * Only if something was found does the second phase take one undo snapshot, drop the edits and
 * spots, and save.
 */
#include "gui/roll/frame_edits_removal.h"

#include "gui/roll/frame_edits.h"
#include "gui/roll/frame_orientation.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history.h"

#include <algorithm>
#include <vector>

namespace ostrel::gui {
namespace {

// Separates turns and mirrors from the other edits, which the undo step below files under Grade.
bool orientation_edit(const EditOp& op) {
  return std::holds_alternative<TurnEdit>(op) || std::holds_alternative<FlipHEdit>(op) ||
         std::holds_alternative<FlipVEdit>(op);
}

}  // namespace

Result<void> remove_frame_edits(RollSession& roll, uint32_t frame, std::span<const InspectorRow> rows) {
  std::vector<FrameOp> edits;
  std::vector<size_t> spots;
  const auto ops = roll.frame_ops.find(frame);
  for (const auto& [kind, value] : rows) {
    if (kind == inspector_row_edit && ops != roll.frame_ops.end()) {
      const auto it = std::find_if(ops->second.begin(), ops->second.end(),
                                   [value = value](const FrameOp& op) { return op.seq == value; });
      // Copied, because the entry is erased from the list below while its set is still needed
      // afterwards.
      if (it != ops->second.end()) edits.push_back(*it);
    } else if (kind == inspector_row_spot && value < roll.session.heal_spots.size()) {
      spots.push_back(static_cast<size_t>(value));
    }
  }
  // Spots 5, 2, 5 become 2, 5. A repeated index would otherwise erase the neighbour that had moved
  // into its place.
  std::sort(spots.begin(), spots.end());
  spots.erase(std::unique(spots.begin(), spots.end()), spots.end());
  if (edits.empty() && spots.empty()) return {};

  // The first edit found names the whole step, even when others differ in kind; spots name it only
  // when there are no edits.
  const EditKind kind = edits.empty()                    ? EditKind::HealSpots
                        : orientation_edit(edits[0].set) ? EditKind::Orientation
                                                         : EditKind::Grade;
  // Taken before the first change, so that the snapshot holds the state to return to.
  push_undo_snapshot(roll, kind, false);
  // Spot rows are known by index, and the erasures below shift the indexes that a kept selection
  // would refer to.
  roll.inspector_row_selection.clear();
  roll.inspector_anchor.reset();

  for (const FrameOp& removed : edits) {
    if (auto list = roll.frame_ops.find(frame); list != roll.frame_ops.end())
      std::erase_if(list->second, [&](const FrameOp& op) { return op.seq == removed.seq; });
    reapply_frame_edits(roll, frame, removed.set, false);
  }
  // A frame whose last edit went keeps no empty list behind.
  std::erase_if(roll.frame_ops, [](const auto& entry) { return entry.second.empty(); });
  // From the highest index down, so that the lower ones stay valid.
  for (auto it = spots.rbegin(); it != spots.rend(); ++it)
    roll.session.heal_spots.erase(roll.session.heal_spots.begin() + static_cast<std::ptrdiff_t>(*it));
  if (!edits.empty()) invalidate_frame_preview(roll, frame);
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
