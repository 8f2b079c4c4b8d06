// The scan actions that the screens queue during a frame, carried out at
// its end (gui/app/roll_action_queue.h): starting, ending, pausing,
// resuming and dismissing scans. The largest is the scan start,
// which checks that the scanner is free and the scan limit, starts the
// scan, writes the new roll's first record, and makes the new roll current.
#pragma once

#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/run/scan_start.h"
#include "pipeline/capture/exposure_ratios.h"
#include "records/session.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::gui {

struct AppState;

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

inline constexpr std::string_view scan_waits_for_library_text =
    "The scan starts once the library window is closed.";

// One scan start. Refusals and failures go to `status_message`. While the
// library window is open the start is queued again for the next frame.
// The whole state: a start reads the pane, the scanners' work and the
// library's defaults, and adds a scan and a roll.
void start_scan(AppState& state, const ScanRequest& request);

// The actions on one running scan, named by its key; a key whose scan is
// gone is passed over.
void stop_scan_by_key(AppState& state, uint64_t key);     // ends the scan on its scanner
void pause_scan_by_key(AppState& state, uint64_t key);    // the card's Pause
void resume_scan_by_key(AppState& state, uint64_t key);   // the card's Resume
void dismiss_scan_by_key(AppState& state, uint64_t key);  // drops its card

}  // namespace ostrel::gui
