// A scan whose capture still runs: the handles of its start and how it is
// paused. Its slot (`ScanSlot`) holds it while the scanner streams for it;
// what a scan's card shows after the capture has ended stays on the slot.
#pragma once

#include "gui/scan/run/scan_start.h"
#include "gui/scan/run/scan_stream_watch.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::gui {

enum class ScanRunState : uint8_t { Running, PausedForMemory, Held };

struct ActiveScan {
  ScanStart start;
  ScanRunState run_state = ScanRunState::Running;
  uint64_t paused_free_bytes = 0;  // available memory at a pause for memory
  std::chrono::steady_clock::time_point paused_at{};
  std::optional<std::chrono::steady_clock::time_point> stop_deadline;
  bool memory_dialog_open = false;
  // The memory watch: when the memory line was last logged for this scan,
  // since when memory has been good enough to resume, and how often the
  // scan has resumed on its own.
  std::optional<std::chrono::steady_clock::time_point> memory_logged_at;
  std::optional<std::chrono::steady_clock::time_point> resume_hold_since;
  uint32_t auto_resumes = 0;
  uint32_t auto_stop_baseline = 0;  // column from which frame-free film is counted
  ScanStreamWatch stream_watch;     // silence and lost-frame restarts of the stream
};

}  // namespace ostrel::gui
