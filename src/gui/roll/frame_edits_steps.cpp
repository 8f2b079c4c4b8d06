/*
 * Applies the edit rule to the roll's model first, then lets the window follow the result.
 */
#include "gui/roll/frame_edits_steps.h"

#include "gui/roll/model_follow_up.h"

namespace ostrel::gui {

void reapply_frame_edits_and_follow(RollSession& roll, uint32_t frame, const EditOp& op, bool on) {
  reapply_frame_edits(as_model(roll), frame, op, on);
  follow_model_changes(roll);
}

}  // namespace ostrel::gui
