/*
 * Gathers what the screens asked for during a frame into one queue of roll and scan actions, then
 * carries them out in the order they were queued. Both the card presses and the Scan pane's starts
 * end up in `queued_actions`, so the screens need not change rolls or scans while they draw. An
 * action's kind and its payload type must agree, because the runner looks the payload up by type.
 */
#include "gui/app/roll_action_queue.h"

#include "gui/app/app_state.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/roll_actions.h"
#include "gui/app/state_parts.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_actions.h"

#include <utility>
#include <vector>

namespace ostrel::gui {

namespace fs = std::filesystem;

// Only opening a library roll passes the folder; the other kinds pass the press's id.
void queue_scan_card_presses(std::vector<RollAction>& queue, const std::vector<ScanCardPress>& presses) {
  for (const ScanCardPress& press : presses) {
    switch (press.kind) {
      case ScanCardPress::Kind::pause_scan: queue.push_back({RollActionKind::pause_scan, press.id}); break;
      case ScanCardPress::Kind::resume_scan: queue.push_back({RollActionKind::resume_scan, press.id}); break;
      case ScanCardPress::Kind::stop_scan: queue.push_back({RollActionKind::stop_scan, press.id}); break;
      case ScanCardPress::Kind::dismiss_scan: queue.push_back({RollActionKind::dismiss_scan, press.id}); break;
      case ScanCardPress::Kind::show_open_roll: queue.push_back({RollActionKind::show_open_roll, press.id}); break;
      case ScanCardPress::Kind::open_library_roll:
        queue.push_back({RollActionKind::open_library_roll, press.folder});
        break;
    }
  }
}

void run_roll_actions(AppState& state) {
  // The Scan pane's presses of this frame are scan starts in the queue.
  for (PaneAction& action : state.scan_pane.pane_actions) {
    // Starts go behind the actions already queued. Pane actions of another kind start nothing here
    // and are dropped by the clear below.
    if (auto* start = std::get_if<StartScan>(&action))
      state.queued_actions.push_back({RollActionKind::start_scan, std::move(start->request)});
  }
  state.scan_pane.pane_actions.clear();
  // The local vector also keeps the loop valid: a push to `queued_actions` during the run may
  // reallocate that vector, but not this one.
  std::vector<RollAction> actions;
  // Only the actions queued so far: one that queues another waits a frame.
  actions.swap(state.queued_actions);
  for (RollAction& action : actions) {
    // Null when the payload holds another type; the cases that need a key then do nothing.
    const auto* key = std::get_if<uint64_t>(&action.payload);
    switch (action.kind) {
      case RollActionKind::open_library_roll:
        if (const auto* folder = std::get_if<fs::path>(&action.payload)) open_library_roll(state, *folder);
        break;
      case RollActionKind::show_open_roll:
        if (key) show_open_roll(state, *key);
        break;
      case RollActionKind::close_current_roll: close_current_roll(state); break;
      case RollActionKind::close_roll_folder:
        if (const auto* folder = std::get_if<fs::path>(&action.payload)) close_roll_folder(state, *folder);
        break;
      // A start that has to wait for the library is queued again and tried at the next run, for as
      // long as the outcome stays the same. The request is copied, so the retry does not depend on
      // `actions`, which ends with this call.
      case RollActionKind::start_scan:
        if (const auto* request = std::get_if<ScanRequest>(&action.payload);
            request && start_scan(scan_start_parts(state), *request) == ScanStartOutcome::waits_for_library)
          state.queued_actions.push_back({RollActionKind::start_scan, *request});
        break;
      case RollActionKind::stop_scan:
        if (key) stop_scan_by_key(scan_run_parts(state), *key);
        break;
      case RollActionKind::pause_scan:
        if (key) pause_scan_by_key(scan_run_parts(state), *key);
        break;
      case RollActionKind::resume_scan:
        if (key) resume_scan_by_key(scan_run_parts(state), *key);
        break;
      case RollActionKind::dismiss_scan:
        if (key) dismiss_scan_by_key(scan_run_parts(state), *key);
        break;
    }
  }
}

}  // namespace ostrel::gui
