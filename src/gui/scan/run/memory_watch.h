// The memory watch of the scans, once per frame on the interface thread:
// the host's memory level, a scan paused where the scanner stands when
// memory becomes critical and resumed on its own once memory is back (a few
// times at most), and the window that explains such a pause.
#pragma once

#include "base/memory_sampler.h"
#include "gui/scan/run/memory_pause_body.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/run/scan_run_parts.h"
#include "gui/services/memory_level.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::gui {

// Below this a running scan is paused.
inline constexpr uint64_t memory_critical_bytes = 805'306'368;  // 768 MiB
// Memory must stay good this long before a scan resumes on its own.
inline constexpr std::chrono::seconds auto_resume_hold{3};
inline constexpr std::chrono::seconds memory_log_period{60};
inline constexpr std::chrono::milliseconds paused_scan_recheck{500};

// No reading is "ok": without one nothing is paused.
MemoryLevel memory_level(const std::optional<MemorySample>& sample);
std::string_view memory_level_name(MemoryLevel level);

// The level of this frame's sample, logged when it changed.
void update_memory_level(RunningScans& running);

// Logs the scan's memory line now and then, pauses a running scan when
// memory is critical, and resumes a paused one once memory has been back
// for a while and nothing waits in its pipeline (a resume reaches the
// scan's open roll).
void watch_scan_memory(const ScanRunParts& parts, ScanSlot& slot);

// What the memory-pause window may offer for the slot's scan.
MemoryPauseFacts memory_pause_facts(const ScanSlot& slot, const std::optional<MemorySample>& sample);

// The memory-pause window of each scan paused for memory, and its answers,
// which end the scan or resume it through its open roll.
void draw_memory_pause_windows(const ScanRunParts& parts);

// Hands the sampler the process of every scan's running detection worker,
// in the order of the scans, so that their memory counts as detection's.
void update_watched_workers(RunningScans& running);

// The whole watch: the level, then each scan whose roll is open.
// `question_up`: another question holds the window (the one a close asks),
// which the person answers first: the scans are watched and paused all the
// same, but their memory-pause windows, modal ones that would stand over it
// and take its clicks, wait until it has gone.
void watch_memory(const ScanRunParts& parts, bool question_up = false);

}  // namespace ostrel::gui
