#include "gui/app/state_parts.h"

#include "gui/app/app_state.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_end.h"

namespace ostrel::gui {

ScanPaneParts scan_pane_parts(AppState& state) {
  return {state.scan_pane,      state.scanner_tasks,   state.running, state.film_db,
          state.dust_detection, state.messages.status, state.repaint};
}

ScanRunParts scan_run_parts(AppState& state) {
  return {state.running, state.rolls, state.clock, state.repaint, [&state](size_t index, bool disconnected) {
            end_scan_on_scanner(state.running.scans, index, disconnected, state.repaint, state.library_rolls);
          }};
}

ScanStartParts scan_start_parts(AppState& state) {
  return {state.running,
          state.scanner_tasks,
          state.scan_pane,
          state.dust_detection,
          state.rolls,
          [&state](uint64_t roll_id) {
            activate_roll_session(state.rolls, state.current_roll, roll_id, state.repaint, state.messages);
          },
          state.next_roll_id,
          state.main_tab,
          state.messages,
          state.new_roll_defaults,
          state.export_settings,
          state.exif_defaults,
          state.clock,
          state.repaint,
          state.library_windows.dialog.has_value()};
}

LiveScanParts live_scan_parts(AppState& state) {
  return {scan_run_parts(state),
          state.current_roll,
          [&state](uint64_t roll_id) {
            close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, roll_id);
          },
          state.library_rolls,
          state.roll_previews,
          state.scan_pane,
          state.scanner_tasks,
          state.scanner_disconnected_text};
}

ScanCardsParts scan_cards_parts(AppState& state) {
  return {state.running, state.rolls, state.current_roll, state.library_rolls, state.clock, state.repaint};
}

HistoryParts history_parts(AppState& state) {
  return {state.library_rolls, state.roll_previews,         state.textures,       state.running,
          state.rolls,         state.current_roll,          state.kept_roll_work, state.history,
          state.messages,      state.listed_recovery.get(), state.clock,          state.repaint};
}

LibraryWork library_work(const AppState& state) {
  return {state.running,
          state.scanner_tasks,
          state.rolls,
          state.processing.profiles_open,
          state.history.trim_running,
          state.library_windows.transfer_open,
          recovery_running(state.listed_recovery.get())};
}

LibraryTransferParts library_transfer_parts(AppState& state) {
  return {state.library_windows, state.messages, state.running, state.scanner_tasks, state.repaint};
}

ProcessingPanelParts processing_panel_parts(AppState& state) {
  return {{state.processing_profiles, state.film_db, state.profile_screens, state.processing, state.messages},
          state.dust_detection,
          state.running.scans,
          state.repaint};
}

}  // namespace ostrel::gui
