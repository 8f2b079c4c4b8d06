// The parts of the window's state the Scan pane's rows read and write: its
// own choices, the scanner tasks it starts, the scans it counts, the film
// database, the dust-detection gate, its one-line message and the repaint
// handle. A row that needs four or more of them takes this instead.
#pragma once

#include "gui/dust/dust_detection_gate.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "gui/services/repaint.h"
#include "records/film_db.h"

#include <optional>
#include <string>

namespace ostrel::gui {

struct ScanPaneParts {
  ScanPaneState& pane;
  ScannerTasksState& tasks;
  const RunningScans& running;
  FilmDb& films;
  const DustDetectionGate& dust;
  std::optional<std::string>& status;  // the pane's one-line message
  RepaintHandle repaint;
};

}  // namespace ostrel::gui
