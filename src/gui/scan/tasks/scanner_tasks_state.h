// The work that holds a scanner, as the window keeps it: the running
// calibrations, ejects, film-base searches and software updates, the film
// window, and the dialogs and notices they leave for the user.
#pragma once

#include "gui/scan/film_window/film_window.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/software/software_update_state.h"
#include "gui/scan/tasks/scanner_task_bodies.h"
#include "gui/scan/tasks/scanner_work.h"
#include "records/calibration.h"
#include "scanners/scanner_uuid.h"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::gui {

struct ScannerTasksState {
  std::optional<AutoBaseStart> pending_auto_base;
  std::optional<FlatFieldDialog> flat_field_dialog;
  std::optional<scanners::ScannerUuid> rotation_dialog;
  std::deque<CalibrationNotice> calibration_notices;
  std::optional<AmbiguousBase> ambiguous_base;  // "What film is this?" asks about it
  // The exposure the last film-base search set on each scanner.
  std::vector<std::pair<scanners::ScannerUuid, LedPulses>> last_auto_exposure;
  ScannerTaskBodies task_bodies;
  std::optional<FilmWindow> film_window;
  std::vector<CalibrationTask> calibration_jobs;
  std::vector<EjectTask> eject_jobs;
  std::vector<AutoBaseTask> autobase_jobs;
  std::optional<SoftwareUpdateJob> firmware_update_job;
  SoftwareUpdateScreens software_screens;
};

}  // namespace ostrel::gui
