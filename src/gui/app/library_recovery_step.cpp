#include "gui/app/library_recovery_step.h"

#include "gui/app/app_state.h"
#include "gui/previews/roll_previews.h"
#include "gui/roll/listed_roll_recovery.h"
#include "gui/roll/roll_recovery.h"
#include "gui/scan/run/roll_scanning.h"

namespace ostrel::gui {

namespace {

void take_recovery(AppState& state, bool wait) {
  if (!state.listed_recovery) return;
  // The cards' pictures wait for their rolls to be looked at: one made from
  // a scan file being put right would show what was there before.
  for (library::RollListEntry* entry : take_listed_recoveries(*state.listed_recovery, state.library_rolls, wait)) {
    if (skip_roll_without_picture(state.roll_previews, *entry)) continue;
    if (entry->recovered) remake_roll_preview(state.roll_previews, *entry, state.repaint);
    else entry->preview_requested = false;
  }
  const bool ended = state.listed_recovery->ended;
  if (!ended) return;
  state.listed_recovery.reset();
  // Said where the window's notices appear until it is dismissed, so that a
  // roll put right is not found out only by opening the Scan History.
  if (std::optional<std::string> recovered = recovered_rolls_notice(state.library_rolls))
    state.messages.recovered = std::move(*recovered);
  if (state.open_after_recovery) {
    state.queued_actions.push_back({RollActionKind::open_library_roll, *state.open_after_recovery});
    state.open_after_recovery.reset();
  }
  state.repaint();
}

}  // namespace

void start_library_recovery(AppState& state) {
  if (state.listed_recovery) {
    state.listed_recovery->stop->store(true);
    std::vector<library::RollListEntry> earlier;
    (void)take_listed_recoveries(*state.listed_recovery, earlier, true);
    state.listed_recovery.reset();
  }
  state.listed_recovery = start_listed_roll_recovery(
      {state.library_rolls, scanning_folders(state.running.scans), state.repaint, state.recovery_watch});
  if (!state.listed_recovery) return;
  for (library::RollListEntry& entry : state.library_rolls) entry.preview_requested = true;
}

void run_library_recovery_step(AppState& state) { take_recovery(state, false); }

void finish_library_recovery(AppState& state) { take_recovery(state, true); }

}  // namespace ostrel::gui
