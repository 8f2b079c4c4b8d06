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
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/tile_viewer.h"
#include "gui/history/history_state.h"
#include "gui/library/library_dialog.h"
#include "gui/library/roll_previews.h"
#include "gui/library/transfer_dialog.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/window.h"
#include "gui/processing/profile_state.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "gui/services/repaint.h"
#include "gui/services/shell_hooks.h"
#include "gui/update/update_check.h"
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

enum class MainTab : uint8_t { Scan = 0, Processing = 1, Export = 2 };

// The preview of a roll in the library views.
struct RollPreview {
  enum class State : uint8_t { not_loaded, loading, loaded, failed } state = State::not_loaded;
  TextureHandle texture;
  int width = 0;
  int height = 0;
};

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
};

// What a queued action does. The payload names its roll or scan: a roll
// folder, an open roll's id, a scan request or a scan's key.
enum class RollActionKind : uint8_t {
  open_library_roll,   // folder: open it (or show it when already open)
  show_open_roll,      // roll id: make that open roll current
  close_current_roll,  // no payload
  close_roll_folder,   // folder: close the open rolls of that folder
  start_scan,          // scan request
  stop_scan,           // scan key: end the scan on its scanner
  pause_scan,          // scan key: the Pause button
  resume_scan,         // scan key
  dismiss_scan,        // scan key: drop its card
};

// A roll or scan action queued by the screens and carried out at the end of
// the frame.
struct RollAction {
  RollActionKind kind = RollActionKind::open_library_roll;
  std::variant<std::monostate, std::filesystem::path, uint64_t, ScanRequest> payload;
};

// Whether defect detection can run on this computer.
struct DustPreflight {
  enum class Kind { unchecked, supported, not_supported } kind = Kind::unchecked;
  std::optional<std::string> reason;  // with not_supported, when known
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
  std::optional<size_t> film_edit_index;
  std::optional<size_t> profile_edit_index;
  std::vector<RollSession> rolls;
  RunningScans running;  // the scans of this run and their memory watch
  std::vector<RollAction> queued_actions;
  FilmDb film_db;
  ProfileDb processing_profiles;
  ProfileScreens profile_screens;  // the profile windows' selection, editor, menu and question
  std::optional<std::string> status_message;
  // Roll opening's words for the user: a notice with the time it was posted
  // (a refused opening), and a message that stays until replaced (a scan
  // that does not open).
  struct Notice {
    std::string text;
    std::chrono::steady_clock::time_point posted_at;
  };
  std::optional<Notice> notice;
  std::optional<std::string> message_text;
  std::optional<std::string> transfer_open_failure;  // the text a failed Import / Export opening put there
  Clock clock = system_clock();
  NewRollDefaults new_roll_defaults;
  // The library views' previews, by roll folder (a RollListEntry cannot
  // hold a texture).
  std::map<std::filesystem::path, RollPreview> roll_previews;
  RollPreviewChannel roll_preview_channel;  // the preview loaders' pictures
  RollPreviewLoaders roll_preview_loaders;  // at most four threads, fed by a queue
  std::optional<std::string> scanner_disconnected_text;
  DustPreflight dust_preflight;
  // The pre-flight's channel while it runs, and its time limit (tests
  // shorten it).
  chan::Receiver<defects::DustPreflightResult> dust_preflight_rx;
  defects::DustPreflightLimits dust_preflight_limits;
  ExportSettings export_settings;
  ExifDefaults exif_defaults;
  std::vector<library::RollListEntry> library_rolls;
  bool dust_switch_on = false;  // OSTREL_LINTER at start-up
  ScanPaneState scan_pane;      // the Scan pane's scanner list and choices
  ScannerTasksState scanner_tasks;  // the work that holds a scanner, and its dialogs
  uint64_t next_roll_id = 1;
  std::chrono::steady_clock::time_point started_at;
  MainTab main_tab = MainTab::Scan;
  bool quit_dialog_open = false;
  bool quit_confirmed = false;
  bool about_open = false;
  // Where the library is, as the About window shows it: read when the
  // window is drawn after a frame without it (just opened, or back from a
  // window that may have moved the library), then kept while it stays up.
  std::optional<library::LibraryLocation> about_library_location;
  int about_drawn_frame = -1;
  // The frame in which a window took Escape for itself, so that the roll
  // keys do not act on the same press.
  int escape_taken_frame = -1;
  bool history_open = false;
  bool profiles_open = false;
  // The last roll method the Processing tab changed, and the auto-rotate
  // switch as its last draw left it.
  std::optional<ColourMethod> last_roll_method;
  bool last_auto_rotate = true;
  // This build carries the orientation model (set at creation; tests choose).
  bool orientation_model = false;
  bool confirm_delete_open = false;
  bool redetect_dialog_open = false;
  bool linting_allowed = true;
  bool linter_unavailable_notice = false;
  bool update_check_started = false;
  bool update_notice_open = false;
  bool update_banner_hidden = false;
  // The library lies elsewhere and its marker cannot be seen: its drive is
  // taken to be disconnected. Polled every 2 s (library_location.h).
  bool library_marker_missing = false;
  std::optional<LibraryDialog> library_dialog;  // the library window in progress
  std::chrono::steady_clock::time_point last_library_check{};
  // Work that keeps the library where it is (library_busy.h): a trim of a
  // scan, and the library Import / Export dialog, set by them while they run.
  bool trim_running = false;
  HistoryState history;  // the scan history's delete, message line and trim
  bool library_transfer_open = false;
  std::optional<LibraryTransferDialog> library_transfer;  // the Import / Export dialog, while open
  std::optional<bool> log_sharing;
  // Why the last log-sharing answer could not be stored, shown until seen.
  std::optional<std::string> log_sharing_error;
  ShellHooks shell;
  chan::Receiver<UpdateCheckResult> update_check_rx;  // while the release check runs
  std::optional<UpdateInfo> update_info;              // the newer release it found
  float update_banner_slide = 0.0f;                   // 0 shut, 1 fully open
  float new_roll_zoom = 200.0f;    // handed to every new roll
  float inspector_height = 0.0f;   // the side panel's inspector part, last frame
  float scan_cards_height = 0.0f;  // the scans' cards under the side panel, last frame
  float history_slide = 0.0f;      // 0 hidden, 1 fully in
  // The frame inspector's History held the keyboard focus last frame: Delete
  // then removes its selected rows, never whole frames.
  bool history_focused = false;
  // The undo history, open frame and heal mode of each roll closed while
  // the program runs, by its folder, given back when it opens again.
  std::map<std::filesystem::path, KeptRollWork> kept_roll_work;

  // Set by the window when the user asks to close it; the update decides.
  bool close_requested = false;
  bool quit_now = false;

 private:
  void start_scanner_connection(ScannerLister lister);
};

// Takes the newest scanner list the connection thread has sent, if any,
// through the Scan pane's list intake; true when a list came. Called once
// per frame.
bool take_scanner_list(AppState& state);

// Whether some scan still writes into the given roll.
bool roll_is_scanning(const AppState& state, uint64_t roll_id);

}  // namespace ostrel::gui
