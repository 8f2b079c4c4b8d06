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
#include "gui/about/about_state.h"
#include "gui/app/quit_state.h"
#include "gui/app/screen_messages.h"
#include "gui/consent/log_sharing_state.h"
#include "gui/dust/dust_detection_gate.h"
#include "gui/history/history_state.h"
#include "gui/library/library_windows_state.h"
#include "gui/library/roll_preview_cache.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/window.h"
#include "gui/processing/processing_tab_state.h"
#include "gui/processing/profile_state.h"
#include "gui/roll/roll_session.h"
#include "gui/roll/roll_work_keep.h"
#include "gui/scan/pane/film_pane_state.h"
#include "gui/scan/pane/scan_pane_cache.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/pane/scanner_connect.h"
#include "gui/scan/pane/scanner_note.h"
#include "gui/scan/run/active_scan.h"
#include "gui/scan/run/infrared_map_state.h"
#include "gui/scan/software/software_update_state.h"
#include "gui/scan/tasks/scanner_task_bodies.h"
#include "gui/scan/tasks/scanner_work.h"
#include "gui/services/repaint.h"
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

enum class MainTab : uint8_t { Scan = 0, Processing = 1, Export = 2 };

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

// One scan started in this run, kept until the user dismisses it once it is
// complete. Its card reads it (scan_card.h).
struct ScanSlot {
  uint64_t key = 0;                       // the scan's serial within this run
  uint64_t roll_id = 0;                   // the roll it writes into
  scanners::ScannerUuid scanner;          // the scanner it scans with
  std::optional<ActiveScan> active_scan;  // present while the scanner streams for it
  bool finalised = false;                 // its file is finished and its record written
  std::filesystem::path roll_folder;      // the folder of the roll it writes into
  std::string name;                       // the scan's name on its card
  std::optional<std::string> notice;      // the last error about this scan
  bool disconnected = false;              // the scanner vanished
  bool infrared = false;                  // it records an infrared dust map
  bool auto_stop = false;
  bool viewed = false;  // its roll has been current since it completed
  bool dismissed = false;
  uint8_t request_flags = 0;  // the press's switches, for the scan screens
  uint32_t lost_restarts = 0;
  uint32_t silent_restarts = 0;
  std::optional<uint32_t> trim_limit;
  // Level-0 columns the writer has stored, shared with the roll.
  std::shared_ptr<std::atomic<uint32_t>> frontier = std::make_shared<std::atomic<uint32_t>>(0);
  std::chrono::steady_clock::time_point started_at{};
  std::optional<std::chrono::steady_clock::time_point> finished_at;
  uint64_t finished_frame_count = 0;
  defects::DustWorkerState finished_dust_state = defects::DustWorkerState::idle;
  // Shared with the dust detection and with the infrared sink; read them
  // through dust() and infrared_map(), which order their loads fully, as the
  // other threads' files and counters are read after them.
  std::shared_ptr<defects::DustWorkerStateCell> dust_state = std::make_shared<defects::DustWorkerStateCell>(0);
  std::shared_ptr<InfraredMapCell> infrared_state = std::make_shared<InfraredMapCell>(0);
  defects::DustWorkerState dust() const { return static_cast<defects::DustWorkerState>(dust_state->load()); }
  InfraredMapState infrared_map() const { return load_infrared_map(*infrared_state); }
  std::shared_ptr<std::atomic<bool>> detection_started = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> heatmap_writing = std::make_shared<std::atomic<bool>>(false);
  // While detection runs beside the scan: the frame finder sends each frame
  // it finds here, and closing it at the scan's end lets the worker finish.
  std::optional<chan::Sender<defects::DustJob>> dust_jobs;
  std::shared_ptr<defects::DustFeedStats> dust_stats;  // what the feed has sent so far
  pid_t worker_pid = -1;  // the detection worker's process, once started
  // What the live scan view saw last frame, to read the heat maps again once either is done.
  defects::DustWorkerState last_dust_state = defects::DustWorkerState::idle;
  InfraredMapState last_infrared_state = InfraredMapState::none;
  // The thread that finishes the ended scan (completes its file); waited for
  // before the application goes away. It raises `finished` when done.
  Thread finish_thread;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  // The live dust feed: the column up to which frames have been handed to
  // detection, and the 512-column tiles sent.
  uint32_t dust_fed_to = 0;
  uint32_t dust_tiles_fed = 0;
  // Raised when the scan is ended: one forced frame detection follows.
  std::shared_ptr<std::atomic<bool>> redetect_requested = std::make_shared<std::atomic<bool>>(false);
};

// The capture of the slot still runs.
inline bool capture_running(const ScanSlot& slot) { return slot.active_scan.has_value(); }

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
  std::vector<ScanSlot> scans;  // the scans started in this run (the scanners are `scanner_list`)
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
  std::optional<MemorySampler> memory_sampler;
  uint8_t memory_level = 0;  // the last MemoryLevel seen (memory_watch.h)
  ExportSettings export_settings;
  ExifDefaults exif_defaults;
  std::vector<library::RollListEntry> library_rolls;
  std::vector<uint32_t> scanner_software_ids;
  // The attached scanners as the connection thread last reported them, and
  // the channel it reports on (dropping it ends the thread at its next send).
  ScannerList scanner_list;
  chan::Receiver<ScannerList> scanner_list_rx;
  uint64_t selected_scanner = 0;  // at or past the end of the list: none
  // The list as the Scan pane reads it, one element per listed scanner in
  // the list's order (the versions are `scanner_software_ids`): key texts,
  // display names, factory records (none: unreadable) and whether the link
  // is USB 3 or faster. Kept by take_scanner_list_message.
  std::vector<std::string> scanner_keys;
  std::vector<std::string> scanner_names;
  std::vector<std::optional<scanners::FactoryRecord>> scanner_infos;
  std::vector<bool> scanner_link_flags;
  ScannerNotes scanner_notes;
  // Scanners a scan start found holding no flat field, whatever the
  // library's copy says: they count as not calibrated until a flat field is
  // saved to them.
  std::vector<scanners::ScannerUuid> scanners_without_flat_field;
  // The Scan pane's choices for the next scan and its request queue; its
  // one-line message is `status_message`.
  FilmChoice film_choice;
  std::string roll_name;
  std::string twin_check;
  bool lint_during_scan = true;
  bool keep_infrared = true;
  bool auto_stop = true;
  std::vector<PaneAction> pane_actions;
  std::optional<AutoBaseStart> pending_auto_base;
  std::optional<FlatFieldDialog> flat_field_dialog;
  std::optional<scanners::ScannerUuid> rotation_dialog;
  std::deque<CalibrationNotice> calibration_notices;
  std::optional<AmbiguousBase> ambiguous_base;  // "What film is this?" asks about it
  // The exposure the last film-base search set on each scanner.
  std::vector<std::pair<scanners::ScannerUuid, LedPulses>> last_auto_exposure;
  uint8_t auto_film_type = 0;  // the Auto film's Type: 0 detect, 1 colour negative, 2 black and white
  ScannerTaskBodies task_bodies;
  ScanPaneCache scan_pane_cache;
  // The kernel's usbfs pool in MB; tests hand in their own.
  std::function<std::optional<uint32_t>()> usbfs_limit_mb;
  // Work that holds a scanner.
  std::optional<FilmWindow> film_window;
  std::vector<CalibrationTask> calibration_jobs;
  std::vector<EjectTask> eject_jobs;
  std::vector<AutoBaseTask> autobase_jobs;
  std::optional<SoftwareUpdateJob> firmware_update_job;
  SoftwareUpdateScreens software_screens;
  struct Aspect {
    uint32_t width = 3;
    uint32_t height = 2;
  } new_roll_aspect;
  bool new_roll_aspect_auto = true;
  bool new_roll_auto_rotate = true;
  FilmPaneState film_pane;
  uint64_t next_roll_id = 1;
  uint64_t next_scan_key = 1;
  ScanStartEnv scan_start_env;  // what a scan start asks of the computer; tests hand in their own
  std::chrono::steady_clock::time_point started_at;
  MainTab main_tab = MainTab::Scan;
  QuitState quit;
  AboutWindowState about;
  // The frame in which a window took Escape for itself, so that the roll
  // keys do not act on the same press.
  int escape_taken_frame = -1;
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

// Starts the thread that finishes an ended scan: it runs `release` (which
// drops the scan's capture state and so completes its file), then sets the
// slot's "finished" flag and asks for a repaint. A thread the slot held
// before is waited for first. A thread that cannot start is an error for
// the caller to show; `release` then runs here.
Result<void> start_scan_finish(ScanSlot& slot, std::function<void()> release, RepaintHandle repaint);

// Takes the newest scanner list the connection thread has sent, if any,
// through the Scan pane's list intake; true when a list came. Called once
// per frame.
bool take_scanner_list(AppState& state);

// Whether some scan still writes into the given roll.
bool roll_is_scanning(const AppState& state, uint64_t roll_id);

}  // namespace ostrel::gui
