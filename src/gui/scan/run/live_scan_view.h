// The per-frame upkeep of the scans of this run, on the interface thread:
// a scanner that vanished ends its scan (and closes the film window it
// drove), a finished scan file gets its record written, a scan whose work
// is all done is marked complete (and the idle rolls beside it are closed),
// cards whose roll has been on screen turn viewed, and complete scans the
// user dismissed are dropped. Nothing here waits on another thread.
#pragma once

#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/run/scan_run_parts.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "library/roll_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct RollPreviewCache;
struct RollSession;

// The parts of the window's state the upkeep takes (gui/app/state_parts.h
// gathers them): besides the running scans' parts, the current roll and
// how an open roll is closed (idle open rolls close beside the current
// one), the library's roll list and its previews (a finished roll's card
// is renewed), the pane and the scanners' work (a vanished scanner's film
// window closes) and the line that says a scanner vanished.
struct LiveScanParts {
  ScanRunParts run;
  std::optional<uint64_t>& current_roll;
  // Closes an open roll unless a scan still writes into it; closing drops
  // the frame view's viewer, which the scans do not hold.
  std::function<void(uint64_t roll_id)> close_roll;
  std::vector<library::RollListEntry>& library_rolls;
  RollPreviewCache& roll_previews;
  ScanPaneState& scan_pane;
  ScannerTasksState& scanner_tasks;
  std::optional<std::string>& scanner_disconnected_text;
};

void update_live_scan_view(const LiveScanParts& state);

// At the exit, once the scans' files are finished: what the frames after a
// Stop would do, done at once, each step waited for. The record takes the
// width written, the whole roll's frames are found once more (the list
// replaced, frames placed by hand kept) and its film base is measured on
// them, so that the roll reopens as a stopped one does.
void finish_scans_for_exit(RunningScans& running, std::vector<RollSession>& rolls);

// Whether the slot's scan is complete: its file finished and its record
// written, and no detection on it or its roll still running.
bool scan_complete(const ScanSlot& slot);

// The ids of open rolls that no unfinished scan writes into, in list order.
std::vector<uint64_t> idle_open_roll_ids(const std::vector<RollSession>& rolls, const RunningScans& running);

}  // namespace ostrel::gui
