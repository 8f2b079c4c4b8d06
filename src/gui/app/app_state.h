// The window application: the one record the frame loop hands to every step
// of the update. It owns what the interface shows or waits for: the open
// rolls, the scans of this run, the library's records, the receivers of the
// background work and the small flags of the windows. Built once on the
// interface thread; the threads it starts see only shared state, channel
// ends and the repaint handle.
#pragma once

#include "base/memory_sampler.h"
#include "base/thread.h"
#include "defects/dust_feed.h"
#include "defects/dust_preflight.h"
#include "defects/dust_worker.h"
#include "frame_processor/frame_processor.h"
#include "gui/about/about_state.h"
#include "gui/app/quit_state.h"
#include "gui/app/roll_action.h"
#include "gui/consent/log_sharing_state.h"
#include "gui/dust/dust_detection_gate.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/history/history_state.h"
#include "gui/library/library_windows_state.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/window.h"
#include "gui/previews/roll_preview_cache.h"
#include "gui/processing/processing_tab_state.h"
#include "gui/processing/profile_state.h"
#include "gui/roll/listed_roll_recovery.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/roll/unsaved_roll_state.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "gui/services/main_tab.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "gui/services/shell_hooks.h"
#include "gui/update/release_check_state.h"
#include "library/location.h"
#include "library/roll_list.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/export_settings.h"
#include "records/film_db.h"
#include "records/processing_profiles.h"
#include "records/session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::gui {

// What the process entry found before the window opened.
struct StartupInputs {
  std::optional<std::string> startup_roll;  // as typed on the command line
  std::optional<bool> log_sharing;          // yes, no, or not asked yet
  // Where the connection thread finds the attached scanners; empty: the USB
  // bus. Tests hand in their own.
  ScannerLister scanner_lister;
  // Runs on the interface thread once the scanner connection has started
  // and before the library's files are read, so that tests can see what the
  // start-up has set going by then.
  std::function<void()> before_library_reads;
  ShellHooks shell;  // the release check's transport and the log-sharing store
  // Where the memory watch reads the host's memory; empty: from the sampler
  // thread the window starts, which measures the host. A test hands in one it
  // publishes its own readings to, so that the host's free memory cannot
  // pause its scans.
  std::shared_ptr<MemoryMonitor> memory_monitor;
  // Told of every step of the recovery of the library's killed rolls, on
  // its thread. A test that hands one in watches the recovery run under the
  // window; without one, a test's window waits for the recovery at its start.
  pipeline::RecoveryWatch recovery_watch;
  // What the start found wrong with the computer (the home's disk full),
  // said once where the window's messages appear.
  std::optional<std::string> start_notice;
};

struct AppState {
  AppState(const CreationContext& context, StartupInputs inputs);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Waits for every scan-finishing thread, so that scan files are complete.
  ~AppState();

  RepaintHandle repaint;
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  bool has_gl = false;     // a GL context is current on the interface thread
  PaintArena paint_arena;  // this frame's film-preview paints

  std::optional<uint64_t> current_roll;
  std::vector<RollSession> rolls;
  RunningScans running;  // the scans of this run and their memory watch
  std::vector<RollAction> queued_actions;
  FilmDb film_db;
  ProfileDb processing_profiles;
  ProfileScreens profile_screens;  // the profile windows' selection, editor, menu and question
  ScreenMessages messages;
  Clock clock = system_clock();
  NewRollDefaults new_roll_defaults;
  RollPreviewCache roll_previews;
  std::optional<std::string> scanner_disconnected_text;
  DustDetectionGate dust_detection;
  ExportSettings export_settings;
  ExifDefaults exif_defaults;
  std::vector<library::RollListEntry> library_rolls;
  // The recovery of the listed rolls' killed scans while it runs, what it
  // is told as it goes, and the roll asked for meanwhile, opened once the
  // recovery has looked at every roll.
  std::unique_ptr<ListedRollRecovery> listed_recovery;
  pipeline::RecoveryWatch recovery_watch;
  std::optional<std::filesystem::path> open_after_recovery;
  ScanPaneState scan_pane;          // the Scan pane's scanner list and choices
  ScannerTasksState scanner_tasks;  // the work that holds a scanner, and its dialogs
  uint64_t next_roll_id = 1;
  std::chrono::steady_clock::time_point started_at;
  MainTab main_tab = MainTab::Scan;
  QuitState quit;
  // A roll whose last save failed, about to be left: the question's hold.
  std::optional<UnsavedRollLeave> unsaved_leave;
  bool unsaved_leave_allowed = false;  // "… anyway": the held-back leave goes ahead over the failure
  AboutWindowState about;
  ProcessingTabState processing;
  HistoryState history;  // the scan history column: open or sliding, its delete, message line and trim
  LibraryWindowsState library_windows;
  LogSharingState log_sharing;
  ShellHooks shell;
  ReleaseCheckState release_check;
  float new_roll_zoom = 200.0f;    // handed to every new roll
  float inspector_height = 0.0f;   // the side panel's inspector part, last frame
  float scan_cards_height = 0.0f;  // the scans' cards under the side panel, last frame
  // The undo history, open frame and heal mode of each roll closed while
  // the program runs, by its folder, given back when it opens again.
  std::map<std::filesystem::path, KeptRollWork> kept_roll_work;

 private:
  void start_scanner_connection(ScannerLister lister);
};

// Takes the newest scanner list the connection thread has sent, if any,
// through the Scan pane's list intake; true when a list came. Called once
// per frame.
// The whole state: the Scan pane's list intake takes it.
bool take_scanner_list(AppState& state);

}  // namespace ostrel::gui
