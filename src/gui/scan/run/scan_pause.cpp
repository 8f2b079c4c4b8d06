/*
 * Moves a scan between `Running` and its two paused states by stopping and starting the scanner's
 * stream. Both pauses share one step and differ in the state they leave, the free bytes they note
 * and whether the memory window opens. The pipeline's `ending` flag is up for as long as the scan
 * is paused, and the run state changes only after the scanner has obeyed.
 */
#include "gui/scan/run/scan_pause.h"

#include "base/log.h"
#include "base/platform.h"
#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_start.h"
#include "gui/widgets/format.h"
#include "pipeline/control/control_operations.h"

#include <fmt/format.h>

#include <chrono>

namespace ostrel::gui {
namespace {

enum class PauseReason : uint8_t { low_memory, user };

// The one step both pauses take: stops the scanner's stream of a running
// scan, `Held` for the user, `PausedForMemory` (with its window) for low
// memory.
void stop_for_pause(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor, PauseReason reason,
                    uint64_t available, std::chrono::steady_clock::time_point now) {
  // A scan already paused keeps its first reason and time: a low-memory pause does not turn a
  // `Held` scan into one that memory may resume.
  if (!slot.active_scan || slot.active_scan->run_state != ScanRunState::Running) return;
  ActiveScan& scan = *slot.active_scan;
  if (!scan.start.pipeline.session) return;
  // The pipeline's own catch-up pause must not start the stream again
  // while the scan is held.
  if (scan.start.pipeline.flags) scan.start.pipeline.flags->ending.store(true);
  if (auto stopped = pipeline::stop_scanner_stream(*scan.start.pipeline.session); !stopped.ok()) {
    // The stream still runs, so the flag comes down again and the pipeline may make its own pauses
    // as before.
    if (scan.start.pipeline.flags) scan.start.pipeline.flags->ending.store(false);
    slot.notice = fmt::format("Could not pause the scanner: {}", stopped.error().text());
    return;
  }
  const std::string why = reason == PauseReason::user ? std::string("manual") : format_low_memory_note(available);
  const std::optional<MemorySample> sample = monitor ? monitor->latest() : std::nullopt;
  const uint64_t waiting = scan.start.pipeline.stream ? scan.start.pipeline.stream->queued_captures.load() : 0;
  OSTREL_WARN("ostrel", "[memory] scan paused ({}) · {}", why, memory_status_text(sample, true, waiting));
  scan.run_state = reason == PauseReason::user ? ScanRunState::Held : ScanRunState::PausedForMemory;
  scan.paused_free_bytes = available;
  scan.paused_at = now;
  // A question about the film's end must not run out while no film moves.
  scan.stop_deadline.reset();
  scan.memory_dialog_open = reason == PauseReason::low_memory;
}

}  // namespace

void pause_scan(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor,
                std::chrono::steady_clock::time_point now) {
  stop_for_pause(slot, monitor, PauseReason::user, 0, now);
}

void pause_scan_for_low_memory(ScanSlot& slot, const std::shared_ptr<MemoryMonitor>& monitor, uint64_t available,
                               std::chrono::steady_clock::time_point now) {
  stop_for_pause(slot, monitor, PauseReason::low_memory, available, now);
}

// The order matters: the marker is stored and `ending` lowered before the stream starts, so that
// the first new capture finds both in place. With 1200 captures sent so far the marker is 1200.
void resume_scan(ScanSlot& slot, const RollSession* roll, std::chrono::steady_clock::time_point now) {
  if (!slot.active_scan) return;
  ActiveScan& scan = *slot.active_scan;
  const ScanRunState was = scan.run_state;
  if (was == ScanRunState::Running) return;
  ScanStart& start = scan.start;
  if (!start.pipeline.session) return;
  // Captures counted after this one follow the restart: the pipeline checks
  // the first of them against the position it stopped at.
  if (start.pipeline.flags && start.pipeline.stream)
    start.pipeline.flags->resume_marker.store(static_cast<int64_t>(start.pipeline.stream->captures_sent.load()));
  if (start.pipeline.flags) start.pipeline.flags->ending.store(false);
  if (auto started =
          pipeline::start_scan_stream(*start.pipeline.session, scan_kind_index(start.capture_kind), start.pulses);
      !started.ok()) {
    // Back to the paused condition: the run state was not touched, so Resume can be tried again.
    if (start.pipeline.flags) start.pipeline.flags->ending.store(true);
    slot.notice = fmt::format("Could not resume the scanner: {}", started.error().text());
    return;
  }
  scan.run_state = ScanRunState::Running;
  const double paused_for = std::chrono::duration<double>(now - scan.paused_at).count();
  OSTREL_INFO("ostrel", "[memory] scan resumed after {:.0f} s", paused_for);
  scan.memory_dialog_open = false;
  // Film scanned before the pause no longer counts towards the auto-stop; without a roll the old
  // baseline stays.
  if (roll != nullptr) scan.auto_stop_baseline = roll->roll_length->load();
}

}  // namespace ostrel::gui
