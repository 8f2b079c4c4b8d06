// One scan started in this run, as the window keeps it from the press of
// Start Scanning until its card is dismissed: its capture, the detection
// and infrared work beside it, and the thread that finishes its file.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "defects/dust_feed.h"
#include "defects/dust_worker.h"
#include "gui/scan/run/active_scan.h"
#include "gui/scan/run/folder_identity.h"
#include "gui/scan/run/infrared_map_state.h"
#include "gui/services/repaint.h"
#include "scanners/scanner_uuid.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {

// The switches of the press that started a scan, one bit each.
enum class ScanSwitches : uint8_t {
  none = 0,
  dust_detection = 1 << 0,
  infrared = 1 << 1,
};
constexpr ScanSwitches operator|(ScanSwitches a, ScanSwitches b) {
  return static_cast<ScanSwitches>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool has_switch(ScanSwitches switches, ScanSwitches one) {
  return (static_cast<uint8_t>(switches) & static_cast<uint8_t>(one)) != 0;
}

// One scan started in this run, kept until the user dismisses it once it is
// complete. Its card reads it (scan_card.h).
struct ScanSlot {
  uint64_t key = 0;                       // the scan's serial within this run
  uint64_t roll_id = 0;                   // the roll it writes into
  scanners::ScannerUuid scanner;          // the scanner it scans with
  std::optional<ActiveScan> active_scan;  // present while the scanner streams for it
  bool finalised = false;                 // its file is finished and its record written
  std::filesystem::path roll_folder;      // the folder of the roll it writes into
  // The folder that stood at `roll_folder` when the scan began: while the
  // scan runs, another one (or none) there means the library went away.
  std::optional<FolderIdentity> roll_folder_identity;
  std::string name;                   // the scan's name on its card
  std::optional<std::string> notice;  // the last error about this scan
  bool disconnected = false;          // the scanner vanished
  bool output_failed = false;         // its files could no longer be written: the scan was stopped
  bool library_lost = false;          // its library folder went away: the scan was stopped
  bool infrared = false;              // it records an infrared dust map
  bool auto_stop = false;
  bool viewed = false;  // its roll has been current since it completed
  bool dismissed = false;
  ScanSwitches request_switches = ScanSwitches::none;  // the press's switches, for the scan screens
  uint32_t lost_restarts = 0;
  uint32_t silent_restarts = 0;
  std::optional<uint32_t> trim_limit;
  // Level-0 columns the writer has stored, shared with the roll.
  std::shared_ptr<std::atomic<uint32_t>> frontier = std::make_shared<std::atomic<uint32_t>>(0);
  std::chrono::steady_clock::time_point started_at{};
  std::optional<std::chrono::steady_clock::time_point> finished_at;
  uint64_t finished_frame_count = 0;
  // Its roll, left unfinished by the fault that stopped the scan, was taken
  // up again (opened anew as `roll_id`): the card counts that roll's frames.
  bool picked_up = false;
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
  pid_t worker_pid = -1;                               // the detection worker's process, once started
  // What the live scan view saw last frame, to read the heat maps again once either is done.
  defects::DustWorkerState last_dust_state = defects::DustWorkerState::idle;
  InfraredMapState last_infrared_state = InfraredMapState::none;
  // An infrared map its folder refused is made again from "ir.raw": when it
  // is next tried, and whether a try runs on its thread.
  std::optional<std::chrono::steady_clock::time_point> infrared_retry_at;
  std::shared_ptr<std::atomic<bool>> infrared_retrying = std::make_shared<std::atomic<bool>>(false);
  // The cut at the film's end (`trim_limit`) is made by the writer as the
  // scan finishes; a folder that refuses it then leaves the file with the
  // bare gate after the film. From the scan's end until the file holds the
  // cut, it is looked at as a refused record is written again: when it is
  // next tried, whether a try runs on its thread, and whether it is made.
  bool end_cut_due = false;
  std::optional<std::chrono::steady_clock::time_point> end_cut_retry_at;
  std::shared_ptr<std::atomic<bool>> end_cut_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> end_cut_made = std::make_shared<std::atomic<bool>>(false);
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

// The scan was stopped by a failure (its disk, its scanner, its library),
// not by its end or by Stop: its roll holds less than the film.
inline bool stopped_by_failure(const ScanSlot& slot) {
  return slot.output_failed || slot.disconnected || slot.library_lost;
}

// The scan's infrared frames were all written, but its dust map could not
// be (its folder refused it): the map is not saved yet and is made again.
inline bool infrared_map_unsaved(const ScanSlot& slot) {
  return slot.infrared && slot.finalised && !stopped_by_failure(slot) &&
         load_infrared_map(*slot.infrared_state) == InfraredMapState::failed;
}

// Starts the thread that finishes an ended scan: it runs `release` (which
// drops the scan's capture state and so completes its file), then sets the
// slot's "finished" flag and asks for a repaint. A thread the slot held
// before is waited for first. A thread that cannot start is an error for
// the caller to show; `release` then runs here.
Result<void> start_scan_finish(ScanSlot& slot, std::function<void()> release, RepaintHandle repaint);

}  // namespace ostrel::gui
