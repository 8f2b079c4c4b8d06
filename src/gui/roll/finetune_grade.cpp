/*
 * Takes the undo snapshot before setting the correction, so undo returns to the earlier grade,
 * then saves the roll.
 */
#include "gui/roll/finetune_grade.h"

#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

namespace ostrel::gui {

Result<void> apply_finetune_correction(RollSession& roll, const Correction& correction) {
  push_undo_snapshot_now(roll, EditKind::Grade, true);
  set_finetune_correction(roll, correction);
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
