/*
 * Runs once per frame over the scans: it logs changes of the memory level, tells the monitor which
 * detection processes to count, then pauses or resumes each scan with an open roll, and last draws
 * the pause window. The readings come from the shared sampler's monitor, and a missing sampler or
 * reading counts as enough memory. A scan's run state carries the outcome between the steps: the
 * watch changes it on memory, the window on the user's answer.
 */
#include "gui/scan/run/memory_watch.h"

#include "base/log.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_detection.h"
#include "gui/scan/run/scan_pause.h"
#include "gui/widgets/format.h"
#include "gui/widgets/keyboard_hold.h"

#include <fmt/format.h>
#include <imgui.h>

#include <vector>

namespace ostrel::gui {
namespace {

std::shared_ptr<MemoryMonitor> monitor_of(const RunningScans& running) {
  return running.memory_sampler ? running.memory_sampler->monitor() : nullptr;
}

std::optional<MemorySample> sample_of(const std::shared_ptr<MemoryMonitor>& monitor) {
  return monitor ? monitor->latest() : std::nullopt;
}

// A scan without a stream counts as having nothing waiting, so it does not hold back a resume.
uint64_t frames_waiting(const ActiveScan& scan) {
  return scan.start.pipeline.stream ? scan.start.pipeline.stream->queued_captures.load() : 0;
}

// Without a reading this is false whatever the limit, so a missing sample neither pauses a scan
// nor blocks its resume. A true result also means the sample may be dereferenced.
bool memory_below(const std::optional<MemorySample>& sample, uint64_t bytes) {
  return sample && sample->host.available < bytes;
}

bool dust_running(const ScanSlot& slot) {
  return slot.dust_jobs.has_value() && slot.dust() == defects::DustWorkerState::running;
}

}  // namespace

// The critical limit is tested first because such a reading lies below the resume limit too. For
// example, 700 MiB is critical, 1 GiB is low, and exactly 1.5 GiB is ok.
MemoryLevel memory_level(const std::optional<MemorySample>& sample) {
  if (!sample) return MemoryLevel::ok;
  if (sample->host.available < memory_critical_bytes) return MemoryLevel::critical;
  if (sample->host.available < memory_resume_bytes) return MemoryLevel::low;
  return MemoryLevel::ok;
}

std::string_view memory_level_name(MemoryLevel level) {
  switch (level) {
    case MemoryLevel::ok: return "ok";
    case MemoryLevel::low: return "low";
    case MemoryLevel::critical: return "critical";
  }
  return "ok";
}

// Returns early while the level stands still, so a call per frame writes one log line per change.
void update_memory_level(RunningScans& running) {
  const std::optional<MemorySample> sample = sample_of(monitor_of(running));
  const MemoryLevel level = memory_level(sample);
  const MemoryLevel last = running.memory_level;
  if (level == last) return;
  OSTREL_INFO("ostrel", "[memory] {} → {} · {}", memory_level_name(last), memory_level_name(level),
              memory_status_text(sample, false, 0));
  running.memory_level = level;
}

void watch_scan_memory(const ScanRunParts& parts, ScanSlot& slot) {
  if (!slot.active_scan) return;
  ActiveScan& scan = *slot.active_scan;
  const std::shared_ptr<MemoryMonitor> monitor = monitor_of(parts.running);
  const std::optional<MemorySample> sample = sample_of(monitor);
  const auto now = monotonic_now(parts.clock);
  const uint64_t waiting = frames_waiting(scan);

  // An empty time means no line was logged yet, so the first call logs at once and later ones wait
  // out the period.
  if (!scan.memory_logged_at || now - *scan.memory_logged_at >= memory_log_period) {
    scan.memory_logged_at = now;
    OSTREL_INFO("ostrel", "[memory] {}", memory_status_text(sample, true, waiting));
  }

  if (scan.run_state == ScanRunState::Running) {
    // Drops any half-finished wait, so that the next pause starts its hold from zero.
    scan.resume_hold_since.reset();
    if (memory_below(sample, memory_critical_bytes))
      pause_scan_for_low_memory(slot, monitor, sample->host.available, now);
    return;
  }

  // Paused: only a pause for memory resumes on its own, and only once the
  // waiting frames are done and memory has stayed good for a while.
  if (waiting > 0 || scan.run_state == ScanRunState::Held || scan.auto_resumes >= max_auto_resumes ||
      memory_below(sample, memory_resume_bytes)) {
    // One bad frame throws away the time gathered so far. With a hold of 3 seconds, 2 good seconds
    // followed by a dip count for nothing, and 3 new ones are needed.
    scan.resume_hold_since.reset();
  } else if (!scan.resume_hold_since) {
    // The first good frame only starts the clock; the resume comes on a later frame, once the hold
    // has passed.
    scan.resume_hold_since = now;
  } else if (now - *scan.resume_hold_since >= auto_resume_hold) {
    scan.resume_hold_since.reset();
    // Nothing in this function lowers the count, so once it reaches the maximum the test above
    // keeps refusing and the scan waits for the user.
    ++scan.auto_resumes;
    resume_scan(slot, open_roll_by_id(parts.rolls, slot.roll_id), now);
  }
  // Nothing else may happen on screen meanwhile, so the check asks for its
  // own next frame.
  parts.repaint.after(paused_scan_recheck);
}

MemoryPauseFacts memory_pause_facts(const ScanSlot& slot, const std::optional<MemorySample>& sample) {
  MemoryPauseFacts facts;
  facts.heading = fmt::format("{} paused", slot.name);
  const bool memory_back = !memory_below(sample, memory_resume_bytes);
  // The number of automatic resumes plays no part here, so the user can still resume after they
  // are used up. Frames still waiting in the pipeline block the button even when memory is back.
  facts.resume_allowed = slot.active_scan ? memory_back && frames_waiting(*slot.active_scan) == 0 : memory_back;
  facts.resumes_exhausted = slot.active_scan && slot.active_scan->auto_resumes >= max_auto_resumes;
  facts.dust_running = dust_running(slot);
  return facts;
}

void draw_memory_pause_windows(const ScanRunParts& parts) {
  // Goes by index because ending a scan takes its place in the list.
  for (size_t i = 0; i < parts.running.scans.size(); ++i) {
    ScanSlot& slot = parts.running.scans[i];
    if (!slot.active_scan || !slot.active_scan->memory_dialog_open) continue;
    // The scan may have left the memory pause by another way, such as Resume in the Scan tab; its
    // window then goes without an answer.
    if (slot.active_scan->run_state != ScanRunState::PausedForMemory) {
      slot.active_scan->memory_dialog_open = false;
      continue;
    }
    const MemoryPauseFacts facts = memory_pause_facts(slot, sample_of(monitor_of(parts.running)));
    const std::string id = fmt::format("memory_pause_modal{}", slot.key);
    // The id carries the slot's key, so each scan has a popup of its own. It is opened only when
    // not open yet, as this runs every frame.
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(
            id.c_str(), nullptr,
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings))
      continue;
    MemoryPauseAnswers answers;
    // Escape keeps the scan paused, as the close of the dialog does.
    answers.keep_paused = ui::hold_keyboard();
    draw_memory_pause_body(facts, answers);
    // Stopping dust detection is left out on purpose of the answers that close: the window stays
    // up, so the user can still resume or stop afterwards.
    const bool closes = answers.resume || answers.stop_scanning || answers.keep_paused;
    if (closes) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();

    if (answers.resume) {
      resume_scan(slot, open_roll_by_id(parts.rolls, slot.roll_id), monotonic_now(parts.clock));
    } else if (answers.stop_dust) {
      OSTREL_INFO("ostrel", "[memory] stopping dust detection at the user's request");
      end_scan_detection(slot);
    } else if (answers.stop_scanning) {
      // The function returns right after this, so neither the index nor the slot reference is used
      // once the list may have changed.
      parts.end_scan(i, false);
    } else if (answers.keep_paused) {
      if (slot.active_scan && slot.active_scan->run_state != ScanRunState::Running)
        slot.active_scan->run_state = ScanRunState::Held;
      if (slot.active_scan) slot.active_scan->memory_dialog_open = false;
    }
    // One modal a frame: the next scan's window waits for this one.
    return;
  }
}

void update_watched_workers(RunningScans& running) {
  const std::shared_ptr<MemoryMonitor> monitor = monitor_of(running);
  if (!monitor) return;
  std::vector<pid_t> ids;
  for (const ScanSlot& slot : running.scans) {
    // This local hides the parameter of the same name inside the loop; the list of scans is
    // reached through the parameter only in the loop's head.
    const bool running = slot.dust_state && slot.dust() == defects::DustWorkerState::running;
    if (running && slot.worker_pid > 0) ids.push_back(slot.worker_pid);
  }
  // Compares order as well as content, and hands the list over only when it differs. An empty list
  // is passed too, which clears workers that have ended.
  if (monitor->worker_ids() != ids) monitor->set_worker_ids(std::move(ids));
}

// The windows come last, so they show the run states as this frame's watch left them.
void watch_memory(const ScanRunParts& parts, bool question_up) {
  update_memory_level(parts.running);
  update_watched_workers(parts.running);
  for (ScanSlot& slot : parts.running.scans) {
    if (open_roll_by_id(parts.rolls, slot.roll_id) != nullptr) watch_scan_memory(parts, slot);
  }
  if (!question_up) draw_memory_pause_windows(parts);
}

}  // namespace ostrel::gui
