/*
 * Watches how much film has passed since the last numbered frame and carries a scan from there to
 * its end. `stop_deadline` is the shared state: arming sets it, the prompt counts it down, and an
 * answer of keep scanning or stop now clears it. While it stands, the roll's record holds a
 * provisional cut; stopping replaces that with a final trim before the scan is ended.
 */
#include "gui/scan/run/auto_stop.h"

#include "gui/roll/frame_redetection.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/scan/run/auto_stop_prompt.h"
#include "gui/scan/run/scan_pause.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

// Stops at 0 where plain subtraction would wrap: a length of 25,000 against a baseline of 30,000
// gives 0.
uint32_t columns_past(uint32_t to, uint32_t from) { return to > from ? to - from : 0; }

std::shared_ptr<MemoryMonitor> monitor_of(const RunningScans& running) {
  return running.memory_sampler ? running.memory_sampler->monitor() : nullptr;
}

}  // namespace

uint32_t last_frame_end(const RollSession& roll) {
  const double half = static_cast<double>(roll.frame_length_px) * 0.5;
  uint32_t end = 0;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    const double e = std::ceil(static_cast<double>(f.center_x) + half);
    // Written as a negation so that NaN is skipped along with zero and negative ends.
    if (!(e > 0.0)) continue;
    // Clamped before the cast, since converting a double beyond the integer's range is undefined.
    end = std::max(end, e >= static_cast<double>(std::numeric_limits<uint32_t>::max())
                            ? std::numeric_limits<uint32_t>::max()
                            : static_cast<uint32_t>(e));
  }
  return end;
}

uint32_t auto_stop_trim_limit(uint32_t last_end) {
  // An end of 1,301 rounds up to 1,536 and gives 2,560. The 64-bit arithmetic keeps the sum from
  // wrapping near the top.
  const uint64_t limit =
      (uint64_t{last_end} + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE * pipeline::TILE_SIZE + 1024;
  return static_cast<uint32_t>(std::min<uint64_t>(limit, std::numeric_limits<uint32_t>::max()));
}

uint64_t countdown_seconds(std::chrono::steady_clock::duration remaining) {
  if (remaining < std::chrono::steady_clock::duration::zero()) remaining = {};
  // 4.3 s reads 5 and 0.4 s reads 1, so the display never shows 0.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(remaining).count()) + 1;
}

void arm_auto_stop(ScanSlot& slot, RollSession& roll, std::chrono::steady_clock::time_point now,
                   const RepaintHandle& repaint) {
  if (!slot.active_scan) return;
  ActiveScan& scan = *slot.active_scan;
  if (!slot.auto_stop || scan.run_state != ScanRunState::Running) {
    scan.stop_deadline.reset();
    return;
  }
  // An armed countdown keeps its first deadline; setting it anew on each call would never let it
  // run out.
  if (scan.stop_deadline) return;
  // With the last frame ending at 50,000 and no later baseline, nothing happens until 70,000
  // columns are written.
  const uint32_t baseline = std::max(scan.auto_stop_baseline, last_frame_end(roll));
  if (columns_past(roll.roll_length->load(), baseline) < auto_stop_film_columns) return;
  // Frames in the new film are looked for before the user is asked.
  if (columns_past(roll.detected_frontier, baseline) >= auto_stop_film_columns) {
    scan.stop_deadline = now + auto_stop_countdown;
  } else {
    start_frame_redetection(roll, repaint, true);
  }
}

void apply_auto_stop_answer(const ScanRunParts& parts, size_t index, AutoStopAnswer answer,
                            std::chrono::steady_clock::time_point now) {
  ScanSlot& slot = parts.running.scans[index];
  if (!slot.active_scan) return;
  ActiveScan& scan = *slot.active_scan;
  RollSession* roll = open_roll_by_id(parts.rolls, slot.roll_id);
  switch (answer) {
    case AutoStopAnswer::none: return;
    case AutoStopAnswer::keep_scanning:
      scan.stop_deadline.reset();
      // Counting starts again at the present length: kept going at 70,500, the scan asks again no
      // earlier than 90,500.
      if (roll != nullptr) scan.auto_stop_baseline = roll->roll_length->load();
      return;
    case AutoStopAnswer::pause: pause_scan(slot, monitor_of(parts.running), now); return;
    case AutoStopAnswer::stop_now: {
      const uint32_t end = roll != nullptr ? last_frame_end(*roll) : 0;
      // Without a numbered frame there is no place to cut, so the scan ends untrimmed.
      if (end != 0) {
        slot.trim_limit = auto_stop_trim_limit(end);
        // The finished file ends there too: the bare gate after the film is
        // not kept on disk.
        if (scan.start.writer) scan.start.writer->end_at_column(*slot.trim_limit);
        // The cut goes into the record at once, so that a kill while the
        // scan finishes leaves it for the reopening to carry out.
        roll->session.scan.frontier_px = *slot.trim_limit;
        roll->session.scan.trimmed = true;
        // The provisional cut gives way to the final one, so `hold_end_of_film_cut` finds nothing
        // to change afterwards.
        roll->session.scan.end_of_film_cut_px.reset();
        if (!slot.roll_folder.empty()) (void)save_roll_session(*roll);  // a failure is shown over the frame view
      }
      scan.stop_deadline.reset();
      parts.end_scan(index, false);
      return;
    }
  }
}

void hold_end_of_film_cut(const ScanRunParts& parts, size_t index) {
  const ScanSlot& slot = parts.running.scans[index];
  RollSession* roll = open_roll_by_id(parts.rolls, slot.roll_id);
  if (roll == nullptr || slot.roll_folder.empty()) return;
  std::optional<uint32_t> cut;
  if (slot.active_scan && slot.active_scan->stop_deadline) {
    const uint32_t end = last_frame_end(*roll);
    if (end != 0) cut = auto_stop_trim_limit(end);
  }
  // Saves only when the cut has moved, appeared or gone, so repeated calls do not rewrite the
  // record.
  if (roll->session.scan.end_of_film_cut_px == cut) return;
  roll->session.scan.end_of_film_cut_px = cut;
  (void)save_roll_session(*roll);  // a failure is shown over the frame view
}

void run_auto_stop_prompt(const ScanRunParts& parts, size_t index, std::chrono::steady_clock::time_point now) {
  ScanSlot& slot = parts.running.scans[index];
  if (!slot.active_scan) return;
  ActiveScan& scan = *slot.active_scan;
  if (!scan.stop_deadline) return;
  if (open_roll_by_id(parts.rolls, slot.roll_id) == nullptr) return;
  const auto remaining = std::max(*scan.stop_deadline - now, std::chrono::steady_clock::duration::zero());
  AutoStopAnswer answer = draw_auto_stop_prompt(slot.name, slot.key, countdown_seconds(remaining));
  parts.repaint.after(std::chrono::milliseconds(200));  // the countdown moves without input
  // A button pressed in the last frame wins over the timeout. `remaining` was clamped above, so an
  // overdue deadline compares equal to zero.
  if (answer == AutoStopAnswer::none && remaining == std::chrono::steady_clock::duration::zero())
    answer = AutoStopAnswer::stop_now;
  apply_auto_stop_answer(parts, index, answer, now);
}

}  // namespace ostrel::gui
