/*
 * Draws the status and stop rows of running tasks, words their errors, and polls the three task
 * lists. The rows only set a task's cancel flag; the task leaves its list later, when
 * poll_scanner_tasks finds its final event or its dead thread. The status slot and the cancel flag
 * are shared between window and thread, while the lists are changed by the window's side alone.
 */
#include "gui/scan/tasks/scanner_tasks.h"

#include "gui/scan/tasks/auto_film_base.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/scan/tasks/eject_row.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

struct StopButton {
  const char* label;
  const char* tooltip;  // none: no hover text
  const char* after_click;
};

// Skips timed-out tasks, so their rows give way to the ordinary buttons. The pointer goes into the
// vector and holds only until the list changes.
template <class Task>
Task* running_task(std::vector<Task>& tasks, const scanners::ScannerUuid& uuid) {
  for (Task& t : tasks) {
    if (t.scanner == uuid && !t.timed_out) return &t;
  }
  return nullptr;
}

// The status text on a disabled button, then the stop button under it,
// enabled until its first click.
template <class Task>
bool draw_rows(std::vector<Task>& tasks, const scanners::ScannerUuid& uuid, float width, const StopButton& stop) {
  Task* task = running_task(tasks, uuid);
  if (task == nullptr) return false;
  // ImGui hides what follows "##" but counts it in the ID, which keeps this button apart from
  // another showing the same text.
  const std::string status = task->status->read().text + "##task_status";
  ui::button(status.c_str(), ImVec2(width, 0), false);
  // The cancel flag also remembers the click, so the button stays disabled on later frames without
  // any state of its own.
  const bool stopping = task->cancel->load();
  if (ui::button(stop.label, ImVec2(width, 0), !stopping, stop.tooltip) && !stopping) {
    task->cancel->store(true);
    // Shown at once, before the thread has noticed the flag; a later status from the thread can
    // replace it.
    task->status->store({stop.after_click, std::nullopt});
  }
  return true;
}

}  // namespace

std::string_view task_word(TaskKind kind) {
  switch (kind) {
    case TaskKind::calibration: return "the calibration";
    case TaskKind::eject: return "the eject";
    case TaskKind::auto_base: break;
  }
  return "the auto film base";
}

std::string no_response_message() {
  return fmt::format("no response from the scanner within {} s; power cycle Velket and try again",
                     task_answer_limit.count());
}

std::string stopped_unexpectedly_message(TaskKind kind) {
  return fmt::format("{} stopped unexpectedly", task_word(kind));
}

std::string could_not_start_message(TaskKind kind, std::string_view reason) {
  return fmt::format("{} could not start: {}", task_word(kind), reason);
}

bool draw_calibration_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width) {
  return draw_rows(tasks.calibration_jobs, uuid, width, {"Cancel calibration", nullptr, "Cancelling…"});
}

bool draw_auto_base_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width) {
  return draw_rows(tasks.autobase_jobs, uuid, width,
                   {"Cancel##auto_base", "Stop looking for the film base; the film stays where it is", "Cancelling…"});
}

bool draw_eject_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width) {
  return draw_rows(tasks.eject_jobs, uuid, width, {"Stop##eject", "Halt the transport where it is", "Stopping…"});
}

void poll_scanner_tasks(const ScanPaneParts& parts) {
  // With no task listed no repaint is asked for, so the polling stops by itself.
  if (parts.tasks.calibration_jobs.empty() && parts.tasks.eject_jobs.empty() && parts.tasks.autobase_jobs.empty())
    return;
  parts.repaint.after(std::chrono::seconds(1));  // polling goes on while nothing else moves
  // One reading serves all three lists, so every task's time-out is judged at the same moment.
  const auto now = parts.tasks.task_bodies.clock();
  auto calibrations = poll_task_list<CalibrationTask, pipeline::ScannerTaskEvent>(parts.tasks.calibration_jobs,
                                                                                  TaskKind::calibration, now);
  auto ejects = poll_task_list<EjectTask, pipeline::GateEvent>(parts.tasks.eject_jobs, TaskKind::eject, now);
  auto bases =
      poll_task_list<AutoBaseTask, pipeline::AutobaseEvent>(parts.tasks.autobase_jobs, TaskKind::auto_base, now);
  // Handling begins only after all lists are polled and rebuilt, so a task started by a handler is
  // pushed onto a finished list and first polled on the next call.
  handle_calibration_records(parts.pane, parts.tasks, parts.status, std::move(calibrations));
  handle_eject_records(parts.pane, parts.tasks, std::move(ejects));
  handle_auto_base_records(parts.pane, parts.tasks, parts.status, std::move(bases));
}

}  // namespace ostrel::gui
