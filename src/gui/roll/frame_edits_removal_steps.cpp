/*
 * Carries out the inspector's removal around the model's rule. The rows are resolved before
 * anything changes, so an empty result leaves no undo step; the snapshot precedes the change, and
 * the follow-up and save come after it.
 */
#include "gui/roll/frame_edits_removal_steps.h"

#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

namespace ostrel::gui {

Result<void> remove_frame_edits_and_save(RollSession& roll, uint32_t frame, std::span<const InspectorRow> rows) {
  const EditRemoval removal = edit_removal_of(roll, frame, rows);
  if (removal.empty()) return {};
  push_undo_snapshot_now(roll, removal.kind, false);
  roll.inspector_row_selection.clear();
  roll.inspector_anchor.reset();
  remove_frame_edits(as_model(roll), frame, removal);
  follow_model_changes(roll);
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
