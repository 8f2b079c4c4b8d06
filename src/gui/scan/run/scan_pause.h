// Pausing a running scan where the scanner stands and resuming it from
// there: the Pause and Resume buttons of a scan card (and the auto-stop
// question's Pause), and the pause the memory watch makes when memory runs
// short (memory_watch.h holds that rule). Failures go to the scan's notice;
// the run state then stays what it was.
#pragma once

#include "base/memory_sampler.h"
#include "gui/scan/run/scan_slot.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace ostrel::gui {

struct RollSession;

// The user's Pause: stops the scanner's stream of a running scan and holds
// the scan until the user resumes it (it never resumes on its own).
// `monitor` may be null; `now` is the interface's clock (tests hand in
// their own).
void pause_scan(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The memory rule's pause: stops the stream as `pause_scan` does, with
// `available` bytes left, and opens the window that explains the pause; the
// memory watch may resume such a scan once memory comes back.
void pause_scan_for_low_memory(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor, uint64_t available,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Starts the stream again from where the pipeline stopped taking captures;
// `roll` (may be null) gives the column from which frame-free film counts.
void resume_scan(ScanSlot& slot, const RollSession* roll,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace ostrel::gui
