// The roll and scan actions the screens queue during a frame, carried out
// at its end (run_roll_actions): what each does and the roll or scan it
// names.
#pragma once

#include "gui/scan/pane/scan_request.h"

#include <cstdint>
#include <filesystem>
#include <variant>

namespace ostrel::gui {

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

}  // namespace ostrel::gui
