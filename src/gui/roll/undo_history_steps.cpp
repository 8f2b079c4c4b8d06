#include "gui/roll/undo_history_steps.h"

#include "gui/platform/input_feed.h"
#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_record.h"

namespace ostrel::gui {
namespace {

// An edit a key press or a click made is of the time the desktop reported
// it: a busy window takes one queued press a frame, and reading the clock
// would put a burst's last presses seconds late, next to the next burst's.
// Other edits (a drag, a job's result) are of the frame's time.
std::optional<std::chrono::steady_clock::time_point> now_of(const RollSession& roll) {
  if (const std::optional<std::chrono::steady_clock::time_point> pressed = frame_input_time()) return pressed;
  if (!roll.clock.monotonic) return std::nullopt;
  return roll.clock.monotonic();
}

// After a state was restored: the inspector's ticked rows named the old
// state's edits, and the window draws the restored one.
Result<void> show_and_save_restored(RollSession& roll) {
  roll.inspector_row_selection.clear();
  follow_model_changes(roll);
  return save_roll_session(roll);
}

}  // namespace

void push_undo_snapshot_now(RollSession& roll, EditKind kind, bool coalesce) {
  push_undo_snapshot(as_model(roll), kind, coalesce, now_of(roll));
}

Result<void> undo_edit_and_save(RollSession& roll) {
  if (!undo_edit(as_model(roll))) return {};
  return show_and_save_restored(roll);
}

Result<void> redo_edit_and_save(RollSession& roll) {
  if (!redo_edit(as_model(roll))) return {};
  return show_and_save_restored(roll);
}

Result<void> restore_undo_snapshot_and_save(RollSession& roll, const UndoSnapshot& snapshot) {
  restore_undo_snapshot(as_model(roll), snapshot);
  return show_and_save_restored(roll);
}

}  // namespace ostrel::gui
