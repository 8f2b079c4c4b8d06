// The work that holds a scanner, as the window keeps it: the scanner tasks
// started from the Scan pane (calibration, eject, film-base search), the
// software update and the film window. Each names the scanner it holds, so
// that one busy rule (scanner_busy.h) can ask all of them.
#pragma once

#include "base/chan.h"
#include "gui/scan/film_window/film_window.h"
#include "gui/scan/pane/scan_request.h"
#include "gui/scan/pane/scanner_connect.h"
#include "gui/services/status.h"
#include "pipeline/control/autobase_thread.h"
#include "pipeline/control/gate_eject.h"
#include "pipeline/control/scanner_task.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_update.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::gui {

// One running scanner task; its thread holds the only sender of `events`.
template <class Event>
struct ScannerTask {
  scanners::ScannerUuid scanner;
  std::optional<chan::Receiver<Event>> events;
  std::chrono::steady_clock::time_point started{};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StatusSlot> status = std::make_shared<StatusSlot>(StatusValue{"Starting…", std::nullopt});
  // Reported as not answering; kept only so that its scanner stays busy
  // until the thread has really ended.
  bool timed_out = false;
};

struct CalibrationTask : ScannerTask<pipeline::ScannerTaskEvent> {
  bool then_rotation = false;  // the flat-field dialog's mode at the start
  bool rotation = false;       // the rotation step; else the flat field
};
using EjectTask = ScannerTask<pipeline::GateEvent>;
struct AutoBaseTask : ScannerTask<pipeline::AutobaseEvent> {
  AutoBaseStart context;  // the press of Start Scanning that started it
};

// The one software update or boot-loader recovery of the program. A
// recovery has no target; the scanner being updated stays listed while it
// reboots through `held`, at its old place in the list.
struct SoftwareUpdateJob {
  std::optional<scanners::ScannerUuid> target;
  std::optional<ScannerListEntry> held;
  size_t held_index = 0;
  std::optional<chan::Receiver<scanners::FirmwareEvent>> events;
  std::shared_ptr<StatusSlot> progress = software_update_progress_slot();
};

// The flat-field calibration dialog, open for one scanner; with
// `then_rotation` the rotation step always follows.
struct FlatFieldDialog {
  scanners::ScannerUuid scanner;
  bool then_rotation = false;
};

// A finished rotation step waiting for the user to take the film away.
struct CalibrationNotice {
  std::string scanner_name;  // the display name when the step ended
  bool cancelled = false;
};

// A film-base search whose base is neither clearly a colour negative's nor
// a black-and-white film's, with the press that started it.
struct AmbiguousBase {
  AutoBaseStart context;
  pipeline::AutoBaseFound found;
};

}  // namespace ostrel::gui
