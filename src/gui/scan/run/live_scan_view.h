// The per-frame upkeep of the scans of this run, on the interface thread:
// a scanner that vanished ends its scan (and closes the film window it
// drove), a finished scan file gets its record written, a scan whose work
// is all done is marked complete (and the idle rolls beside it are closed),
// cards whose roll has been on screen turn viewed, and complete scans the
// user dismissed are dropped. Nothing here waits on another thread.
#pragma once

#include "gui/scan/run/running_scans.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::gui {

struct AppState;
struct RollSession;

// The whole state: a vanished scanner's scan ends through the library's roll
// list and closes the film window, and idle open rolls close beside the current one.
void update_live_scan_view(AppState& state);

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
