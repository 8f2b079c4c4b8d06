/*
 * Draws the question of an unsaved roll, saves again on a retry, and runs the held-back
 * continuation once the save succeeds or the user goes ahead anyway.
 */
#include "gui/app/unsaved_roll_step.h"

#include "base/log.h"
#include "gui/app/app_state.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/unsaved_roll_question.h"

#include <utility>

namespace ostrel::gui {

void handle_unsaved_roll_question(AppState& state) {
  if (!state.unsaved_leave) return;
  RollSession* roll = open_roll_by_id(state.rolls, state.unsaved_leave->roll_id);
  if (roll == nullptr) {
    state.unsaved_leave.reset();
    return;
  }
  const UnsavedRollAnswer answer = draw_unsaved_roll_question(*roll, *state.unsaved_leave);
  if (answer == UnsavedRollAnswer::retry) {
    if (auto saved = save_roll_session(*roll); !saved.ok()) {
      OSTREL_WARN("ostrel", "[session] still not saved: {:#}", saved.error());
      ++state.unsaved_leave->failed_retries;
      return;  // the question stays, with the new cause
    }
  }
  if (answer == UnsavedRollAnswer::retry || answer == UnsavedRollAnswer::anyway) {
    // Taken out and cleared before the call, so that a new question the continuation may raise is
    // not wiped afterwards.
    UnsavedRollLeave taken = std::move(*state.unsaved_leave);
    state.unsaved_leave.reset();
    // Holds just for the call below; after a successful retry it stays false.
    state.unsaved_leave_allowed = answer == UnsavedRollAnswer::anyway;
    taken.go_ahead(state);
    state.unsaved_leave_allowed = false;
    return;
  }
  if (answer == UnsavedRollAnswer::cancel) state.unsaved_leave.reset();
}

}  // namespace ostrel::gui
