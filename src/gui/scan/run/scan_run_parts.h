// The parts of the window's state the per-frame upkeep of the running scans
// reaches: the scans, the open rolls they write into, the clock, the repaint
// handle, and how a scan is ended on its scanner. Ending a scan also puts
// its roll first in the library's list, which the running scans do not
// hold, so it is handed in as a step of its own (gui/app/state_parts.h
// gathers the parts).
#pragma once

#include "gui/scan/run/running_scans.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace ostrel::gui {

struct RollSession;

struct ScanRunParts {
  RunningScans& running;
  std::vector<RollSession>& rolls;
  const Clock& clock;
  RepaintHandle repaint;
  // Ends the scan of `running.scans[index]`; `disconnected`: its scanner vanished.
  std::function<void(size_t index, bool disconnected)> end_scan;
};

}  // namespace ostrel::gui
