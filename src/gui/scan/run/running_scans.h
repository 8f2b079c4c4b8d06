// The scans of this run as the window keeps them: one slot per scan started,
// the next scan's serial, what a scan start asks of the computer, and the
// memory watch's sampler and last level.
#pragma once

#include "base/memory_sampler.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/scan/run/scan_start.h"
#include "gui/services/memory_level.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct RunningScans {
  std::vector<ScanSlot> scans;  // the scans started in this run (the scanners are the Scan pane's list)
  uint64_t next_scan_key = 1;
  ScanStartEnv scan_start_env;  // tests hand in their own
  std::optional<MemorySampler> memory_sampler;
  MemoryLevel memory_level = MemoryLevel::ok;  // the last level seen
  // When a status line saying a start found too little room last looked
  // at the disk again.
  std::optional<std::chrono::steady_clock::time_point> room_checked_at;
};

}  // namespace ostrel::gui
