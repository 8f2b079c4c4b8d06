// The Scan pane's scanner tasks (calibration, eject, film-base search):
// their common start, the poll of each list once per drawn frame with its
// fixed time-out, and the status rows with the button that asks a task to
// stop. What each kind does with its final event is its own file's.
#pragma once

#include "gui/scan/pane/scan_pane_parts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/services/background_threads.h"
#include "gui/services/status.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::gui {

enum class TaskKind : uint8_t { calibration, eject, auto_base };

// "the calibration", "the eject", "the auto film base".
std::string_view task_word(TaskKind kind);

// A task that has sent nothing for longer than this is reported; exactly
// this long still waits.
inline constexpr std::chrono::seconds task_answer_limit{150};

// "no response from the scanner within 150 s; power cycle Velket and try again".
std::string no_response_message();
// "{} stopped unexpectedly" with the kind's word.
std::string stopped_unexpectedly_message(TaskKind kind);
// "{} could not start: {}" with the kind's word and the reason.
std::string could_not_start_message(TaskKind kind, std::string_view reason);

// One finished (or timed-out) task as its kind handles it: its own event,
// or an error the poll made. `late` marks an event of a task that had been
// reported as not answering: its note is shown, nothing more is started.
template <class Task, class Event>
struct TaskRecord {
  Task task;  // the task as it was; its receiver is gone
  std::variant<Event, std::string> outcome;
  bool late = false;
};

// The fields a kind keeps beside the common ones, for the record of a task
// that stays in its list.
inline void copy_task_extra(CalibrationTask& to, const CalibrationTask& from) {
  to.then_rotation = from.then_rotation;
  to.rotation = from.rotation;
}
inline void copy_task_extra(EjectTask&, const EjectTask&) {}
inline void copy_task_extra(AutoBaseTask& to, const AutoBaseTask& from) { to.context = from.context; }

// Polls every task of `tasks` once, in list order, at `now`. An event or a
// dead thread ends a task; more than the limit without an event reports the
// time-out but keeps the task as a busy marker, which leaves silently when
// its thread ends, or reports its late event. Returns the records to
// handle, in list order.
template <class Task, class Event>
std::vector<TaskRecord<Task, Event>> poll_task_list(std::vector<Task>& tasks, TaskKind kind,
                                                    std::chrono::steady_clock::time_point now) {
  std::vector<TaskRecord<Task, Event>> records;
  std::vector<Task> staying;
  for (Task& task : tasks) {
    auto got =
        task.events ? task.events->try_recv() : typename chan::Receiver<Event>::Outcome(chan::RecvError::disconnected);
    if (auto* event = std::get_if<Event>(&got)) {
      const bool late = task.timed_out;
      Event taken = std::move(*event);
      task.events.reset();
      records.push_back({std::move(task), std::move(taken), late});
      continue;
    }
    if (std::get<chan::RecvError>(got) == chan::RecvError::disconnected) {
      if (task.timed_out) continue;  // reported already: it leaves silently
      task.events.reset();
      records.push_back({std::move(task), stopped_unexpectedly_message(kind), false});
      continue;
    }
    if (!task.timed_out && now - task.started > task_answer_limit) {
      task.timed_out = true;
      Task copy;
      copy.scanner = task.scanner;
      copy.started = task.started;
      copy_task_extra(copy, task);
      records.push_back({std::move(copy), no_response_message(), false});
    }
    staying.push_back(std::move(task));
  }
  tasks = std::move(staying);
  return records;
}

// The common start, after the caller's busy check: clears the scanner's
// failure (and, unless a calibration, its information note) in `pane`,
// makes the task's channel and status callback, starts the thread through
// `spawn` and pushes the task with the time of the bodies' clock. A thread that cannot start
// gives "{} could not start: {}" for the kind's failure path; nothing is
// pushed then.
template <class Task, class Event, class Spawn>
std::optional<std::string> start_scanner_task(ScanPaneState& pane, const ScannerTaskBodies& bodies,
                                              RepaintHandle repaint, std::vector<Task>& list, Task task, TaskKind kind,
                                              const Spawn& spawn) {
  forget_scanner_note(pane, task.scanner);
  if (kind != TaskKind::calibration) pane.scanner_notes.entry(task.scanner).info_text.reset();
  auto [tx, rx] = chan::unbounded<Event>();
  // Levelling texts read as exposure settings wherever they come from.
  StatusCallback status =
      kind == TaskKind::eject ? post_status_text(task.status, repaint) : post_exposure_status(task.status, repaint);
  Result<Thread> thread = spawn(std::move(tx), task, std::move(status));
  if (!thread.ok()) return could_not_start_message(kind, thread.error().message);
  (void)adopt_background(std::move(thread).value(), std::string(task_word(kind)));
  task.events = std::move(rx);
  task.started = bodies.clock();
  list.push_back(std::move(task));
  return std::nullopt;
}

// The status rows of a running task in place of the buttons its kind
// replaces: its status text on a disabled button, then its stop button.
// Returns true when the scanner has such a task (not a timed-out one).
bool draw_calibration_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width);
bool draw_auto_base_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width);
bool draw_eject_rows(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, float width);

// Polls the three lists and hands their records to the kinds' handling;
// asks for a repaint within a second while any list holds a task.
void poll_scanner_tasks(const ScanPaneParts& parts);

}  // namespace ostrel::gui
