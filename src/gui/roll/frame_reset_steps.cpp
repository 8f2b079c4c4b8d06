/*
 * Resets the frames' grades through the roll's model, has the roll follow, and returns the save's
 * result.
 */
#include "gui/roll/frame_reset_steps.h"

#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

namespace ostrel::gui {

Result<void> reset_frame_edits(RollSession& roll, const std::vector<uint32_t>& frames, bool also_roll) {
  // Must precede the reset, or the snapshot would hold grades already reset.
  push_undo_snapshot_now(roll, EditKind::Grade, false);
  reset_frame_grades(as_model(roll), frames, also_roll);
  follow_model_changes(roll);
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
