#include "gui/app/roll_actions.h"

#include "gui/app/app_state.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_helpers.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/unsaved_roll_question.h"
#include "gui/scan/run/roll_scanning.h"

#include <functional>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// Kind 2: a roll that a scan still writes into stays open, only no longer
// current; the first roll no scan writes into takes its place.
UnsavedRollLeave closing_leave(std::function<void(AppState&)> go_ahead) {
  return {0, "Close this roll?", "Closing it", "Close anyway", std::move(go_ahead)};
}

}  // namespace

void close_current_roll(AppState& state) {
  if (!state.current_roll) return;
  const uint64_t id = *state.current_roll;
  if (!roll_is_scanning(state.running.scans, id)) {
    if (const RollSession* roll = open_roll_by_id(state.rolls, id);
        roll != nullptr && !may_leave_roll(state.unsaved_leave, state.unsaved_leave_allowed, *roll,
                                           closing_leave(close_current_roll)))
      return;
    close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, id);
    return;
  }
  if (RollSession* roll = open_roll_by_id(state.rolls, id)) suspend_roll_session(*roll);
  state.current_roll.reset();
  for (const RollSession& r : state.rolls) {
    if (!roll_is_scanning(state.running.scans, r.id)) {
      activate_roll_session(state.rolls, state.current_roll, r.id, state.repaint, state.messages);
      return;
    }
  }
}

void close_roll_folder(AppState& state, const fs::path& folder) {
  const fs::path wanted = comparable_folder(folder);
  for (const RollSession& r : state.rolls) {
    if (comparable_folder(r.folder) == wanted) {
      if (!may_leave_roll(state.unsaved_leave, state.unsaved_leave_allowed, r,
                          closing_leave([folder](AppState& s) { close_roll_folder(s, folder); })))
        return;
      close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, r.id);
      return;
    }
  }
}

void show_open_roll(AppState& state, uint64_t roll_id) {
  if (open_roll_by_id(state.rolls, roll_id) != nullptr)
    activate_roll_session(state.rolls, state.current_roll, roll_id, state.repaint, state.messages);
}

}  // namespace ostrel::gui
