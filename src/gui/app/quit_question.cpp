#include "gui/app/quit_question.h"

#include "base/log.h"
#include "gui/app/app_state.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/unsaved_roll_question.h"
#include "gui/scan/run/live_scan_view.h"
#include "gui/services/background_threads.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "pipeline/control/control_operations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {

bool scan_running(const std::vector<ScanSlot>& scans) {
  // A scan whose infrared map is still being made is finishing its own
  // files: its sentence covers that, the linter's does not.
  return std::any_of(scans.begin(), scans.end(), [](const ScanSlot& s) {
    return s.active_scan.has_value() || s.infrared_map() == InfraredMapState::writing;
  });
}

const char* quit_scan_sentence(const std::vector<ScanSlot>& scans) {
  // The infrared map is made as the roll scans, so a paused scan has one
  // being written too; a scan that has ended and still writes the last of
  // it is finishing its own work, which runs.
  const bool running = std::any_of(scans.begin(), scans.end(), [](const ScanSlot& s) {
    if (s.active_scan) return s.active_scan->run_state == ScanRunState::Running;
    return s.infrared_map() == InfraredMapState::writing;
  });
  return running ? quit_scan_text : quit_paused_scan_text;
}

bool detection_running(const std::vector<ScanSlot>& scans, const std::vector<RollSession>& rolls) {
  const bool in_scans = std::any_of(scans.begin(), scans.end(), [](const ScanSlot& s) {
    return s.detection_started->load() || s.dust() == defects::DustWorkerState::running;
  });
  const bool in_rolls = std::any_of(rolls.begin(), rolls.end(), [](const RollSession& r) {
    return r.manual_detection && !r.manual_detection->finished->load();
  });
  return in_scans || in_rolls;
}

void lower_finished_detection_flags(std::vector<ScanSlot>& scans) {
  for (ScanSlot& slot : scans) {
    const defects::DustWorkerState dust = slot.dust();
    if (dust != defects::DustWorkerState::idle && dust != defects::DustWorkerState::running)
      slot.detection_started->store(false);
  }
}

std::vector<const RollSession*> rolls_not_saved(const std::vector<RollSession>& rolls) {
  std::vector<const RollSession*> out;
  for (const RollSession& r : rolls)
    if (r.save_failure) out.push_back(&r);
  return out;
}

bool save_unsaved_rolls_again(std::vector<RollSession>& rolls) {
  bool all = true;
  for (RollSession& r : rolls) {
    if (!r.save_failure) continue;
    if (auto saved = save_roll_session(r); !saved.ok()) {
      OSTREL_WARN("ostrel", "[session] still not saved: {:#}", saved.error());
      all = false;
    }
  }
  return all;
}

void draw_quit_buttons(QuitAnswers& answers, bool offer_retry) {
  if (offer_retry) {
    if (ui::button("Try again")) answers.retry = true;
    ImGui::SameLine();
  }
  if (ui::button("Quit anyway")) answers.quit = true;
  ImGui::SameLine();
  if (ui::button("Cancel")) answers.cancel = true;
}

void draw_quit_question(const char* scan_text, bool show_detection_text, const std::vector<std::string>& unsaved_texts,
                        QuitAnswers& answers, int failed_retries) {
  constexpr float width = 360.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::Dummy(ImVec2(width, 0));
  for (const std::string& text : unsaved_texts) ui::text(text);
  if (!unsaved_texts.empty() && failed_retries > 0) red_text(still_not_saved_sentence(failed_retries));
  if (scan_text != nullptr) ui::text(scan_text);
  if (show_detection_text) ui::text(quit_detection_text);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8));
  draw_quit_buttons(answers, !unsaved_texts.empty());
}

bool handle_quit_question(QuitState& quit, std::vector<ScanSlot>& scans, std::vector<RollSession>& rolls) {
  lower_finished_detection_flags(scans);
  const auto holds_close = [&] {
    return scan_running(scans) || detection_running(scans, rolls) || !rolls_not_saved(rolls).empty();
  };
  if (quit.close_requested) {
    quit.close_requested = false;
    if (quit.confirmed || !holds_close()) {
      quit.now = true;
      return false;
    }
    quit.dialog_open = true;
  }
  if (!quit.dialog_open) {
    quit.failed_retries = 0;  // a later close asks afresh
    quit.held_only_by_unsaved = false;
    return false;
  }
  const bool show_scan = scan_running(scans);
  const bool show_detection = detection_running(scans, rolls);
  std::vector<std::string> unsaved;
  for (const RollSession* r : rolls_not_saved(rolls)) unsaved.push_back(unsaved_roll_sentence(*r, "Quitting"));
  if (!show_scan && !show_detection && unsaved.empty()) {
    // The rolls that held the close were saved, by their own retry or
    // another save: the photographer asked to quit and nothing holds it
    // now. Work that ended by itself leaves the window open instead: the
    // close was asked while it ran, and its end is there to be seen.
    const bool go_on = quit.held_only_by_unsaved;
    quit.dialog_open = false;
    quit.held_only_by_unsaved = false;
    if (!go_on) return false;
    quit.confirmed = true;
    quit.now = true;
    return true;
  }
  quit.held_only_by_unsaved = !show_scan && !show_detection;
  bool window_open = true;
  QuitAnswers answers;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(
          quit_title, &window_open,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    if (ui::hold_keyboard()) answers.cancel = true;
    draw_quit_question(show_scan ? quit_scan_sentence(scans) : nullptr, show_detection, unsaved, answers,
                       quit.failed_retries);
  }
  ImGui::End();
  // Saved this time and nothing else running: the close that was asked for
  // goes ahead. Otherwise the question stays, saying what is left.
  if (answers.retry) {
    if (!save_unsaved_rolls_again(rolls)) {
      ++quit.failed_retries;
    } else {
      quit.failed_retries = 0;
      if (!holds_close()) answers.quit = true;
    }
  }
  if (answers.quit) {
    quit.dialog_open = false;
    quit.held_only_by_unsaved = false;
    quit.confirmed = true;
    quit.now = true;
    return true;
  }
  if (answers.cancel || !window_open) {
    quit.dialog_open = false;
    quit.held_only_by_unsaved = false;
  }
  return false;
}

namespace {

// Raises the stop flag of every scanner task at once, before anyone waits.
template <class Task>
void cancel_tasks(std::vector<Task>& tasks) {
  for (Task& task : tasks) task.cancel->store(true);
}

// Takes the task's messages until it closes its channel or the deadline
// passes; what it says is of no use any more.
template <class Task>
void wait_for_tasks(std::vector<Task>& tasks, std::chrono::steady_clock::time_point deadline,
                    const WindDownWatch& before_wait) {
  for (Task& task : tasks) {
    if (!task.events) continue;
    if (before_wait) before_wait(deadline);
    while (task.events->recv_until(deadline).index() == 0) {}
  }
}

}  // namespace

void on_window_exit(AppState& state, std::chrono::steady_clock::duration wind_down, const WindDownWatch& before_wait) {
  // What the rolls hold in memory reaches their records before anything else ends.
  for (RollSession& roll : state.rolls)
    if (auto written = commit_roll_record(roll); !written.ok())
      OSTREL_WARN("ostrel", "[session] {:#}", written.error());
  for (ScanSlot& slot : state.running.scans) {
    if (slot.active_scan && slot.active_scan->start.pipeline.session)
      (void)pipeline::stop_scanner_activity(*slot.active_scan->start.pipeline.session);
  }
  // The scans' files (the scan file and the infrared map) are finished
  // first, however long it takes: a quit must not lose a scan.
  const auto finishing = std::chrono::steady_clock::now();
  bool waited = false;
  for (ScanSlot& slot : state.running.scans) {
    if (!slot.finish_thread.joinable()) continue;
    slot.finish_thread.join();
    waited = true;
  }
  // Then their records, as a Stop would leave them.
  finish_scans_for_exit(state.running, state.rolls);
  if (waited)
    OSTREL_INFO("ostrel", "the scans were finished in {:.1f} s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - finishing).count());
  if (state.scanner_tasks.film_window && state.scanner_tasks.film_window->session)
    (void)pipeline::stop_scanner_activity(*state.scanner_tasks.film_window->session);
  cancel_tasks(state.scanner_tasks.eject_jobs);
  cancel_tasks(state.scanner_tasks.calibration_jobs);
  cancel_tasks(state.scanner_tasks.autobase_jobs);
  // The threads that only poll are told to end: the scanner list's at its
  // next send, the tile readers at their next request.
  state.scan_pane.scanner_list_rx = {};
  // The recovery stops after the roll it is at; the next start goes on.
  if (state.listed_recovery) state.listed_recovery->stop->store(true);
  for (RollSession& roll : state.rolls) {
    if (frame_work(roll).viewer) stop_tile_threads(*frame_work(roll).viewer);
  }
  // One deadline for everything that waits on a scanner: two procedures
  // that never answer cost the wind-down time once, not twice.
  const auto deadline = std::chrono::steady_clock::now() + wind_down;
  wait_for_tasks(state.scanner_tasks.eject_jobs, deadline, before_wait);
  wait_for_tasks(state.scanner_tasks.calibration_jobs, deadline, before_wait);
  wait_for_tasks(state.scanner_tasks.autobase_jobs, deadline, before_wait);
  if (before_wait) before_wait(deadline);
  if (!wait_for_background_threads(deadline)) {
    const std::vector<std::string> left = background_thread_names();
    if (!left.empty())
      OSTREL_WARN("ostrel", "left {} background thread{} running: {}", left.size(), left.size() == 1 ? "" : "s",
                  fmt::format("{}", fmt::join(left, ", ")));
  }
  OSTREL_INFO("ostrel", "ostrel closed");
}

}  // namespace ostrel::gui
