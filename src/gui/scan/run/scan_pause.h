// Pausing a running scan where the scanner stands and resuming it from
// there: the user's Pause and Resume on a scan card (and, later, the pause
// for low memory). Failures go to the scan's notice; the run state then
// stays what it was.
#pragma once

#include "base/memory_sampler.h"
#include "gui/app/app_state.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace ostrel::gui {

enum class PauseReason : uint8_t { low_memory, user };

// Stops the scanner's stream of a running scan: `Held` for the user,
// `PausedForMemory` (with the window) for low memory. `monitor` may be null.
// `now` is the interface's clock (tests hand in their own).
void pause_scan_for_memory(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor, PauseReason reason,
                           uint64_t available,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Starts the stream again from where the pipeline stopped taking captures;
// `roll` (may be null) gives the column from which frame-free film counts.
void resume_scan_after_memory_pause(ScanSlot& slot, const RollSession* roll,
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace ostrel::gui
