// The scan actions that the screens queue during a frame, carried out at
// its end (gui/app/roll_action_queue.h): starting, ending, pausing,
// resuming and dismissing scans. The largest is the scan start,
// which checks that the scanner is free and the scan limit, starts the
// scan, writes the new roll's first record, and makes the new roll current.
#pragma once

#include "gui/dust/dust_detection_gate.h"
#include "gui/roll/roll_session.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/run/scan_run_parts.h"
#include "gui/scan/run/scan_start.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "gui/services/clock.h"
#include "gui/services/main_tab.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "pipeline/capture/exposure_ratios.h"
#include "records/export_settings.h"
#include "records/session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// What the first record of a roll takes besides the request.
struct FirstRecordInputs {
  std::string folder_name;  // the roll folder's name
  std::string model_name;   // the scanner's model
  pipeline::Ratios ratios;
  bool infrared = false;
  std::string roll_name;
  std::string twin_check;
  ScanPaneState::Aspect aspect;
  bool aspect_auto = true;
  bool auto_rotate = true;
};

// The record written when a scan starts: no frames yet, neutral levels,
// dust removed at Moderate and scratches left alone.
SessionJson first_roll_record(const ScanRequest& request, const FirstRecordInputs& inputs);

// The part of a roll folder's name after its last "-" (the whole name without one).
std::string machine_id_of(std::string_view folder_name);

inline constexpr std::string_view scan_waits_for_library_text = "The scan starts once the library window is closed.";

// What a scan start reads and changes: the pane's choices, the scanners'
// work, the library's defaults, the scans and the open rolls it adds to,
// and whether the library window is up (gui/app/state_parts.h gathers
// them). Making the new roll current opens the frame view's viewer on it,
// which the scans do not hold, so it is handed in as a step of its own.
struct ScanStartParts {
  RunningScans& running;
  const ScannerTasksState& scanner_tasks;
  ScanPaneState& scan_pane;
  const DustDetectionGate& dust_detection;
  std::vector<RollSession>& rolls;
  std::function<void(uint64_t roll_id)> make_current;
  uint64_t& next_roll_id;
  MainTab& main_tab;
  ScreenMessages& messages;
  const NewRollDefaults& new_roll_defaults;
  const ExportSettings& export_settings;
  const ExifDefaults& exif_defaults;
  const Clock& clock;
  RepaintHandle repaint;
  bool library_dialog_open = false;
};

enum class ScanStartOutcome {
  done,               // started, or refused with its reason in `messages.status`
  waits_for_library,  // to be asked again once the library window has closed
};

// One scan start. Refusals and failures go to `messages.status`. While the
// library window is open nothing starts: the caller queues the start again
// for the next frame.
ScanStartOutcome start_scan(ScanStartParts parts, const ScanRequest& request);

// The actions on one running scan, named by its key; a key whose scan is
// gone is passed over.
void stop_scan_by_key(const ScanRunParts& parts, uint64_t key);     // ends the scan on its scanner
void pause_scan_by_key(const ScanRunParts& parts, uint64_t key);    // the card's Pause
void resume_scan_by_key(const ScanRunParts& parts, uint64_t key);   // the card's Resume
void dismiss_scan_by_key(const ScanRunParts& parts, uint64_t key);  // drops its card

}  // namespace ostrel::gui
