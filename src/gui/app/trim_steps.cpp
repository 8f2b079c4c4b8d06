#include "gui/app/trim_steps.h"

#include "base/log.h"
#include "gui/app/app_state.h"
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/history/history_busy.h"
#include "gui/history/trim_prepare.h"
#include "gui/history/trim_windows.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/services/background_threads.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/keyboard_hold.h"
#include "library/roll_list.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <variant>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

const ImVec4 warning_colour(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);
constexpr std::string_view unchanged_context = "the trim failed and the scan is unchanged";

void fail_trim(AppState& state, const std::string& title, const std::string& error) {
  state.history.trim_outcome = TrimOutcome{TrimOutcome::Kind::Failed,
                                           fmt::format("{}\n\nTrim failed: {}. The scan is unchanged.", title, error)};
}

std::optional<uint64_t> open_roll_of(const AppState& state, const fs::path& folder) {
  const fs::path wanted = comparable_folder(folder);
  for (const RollSession& r : state.rolls)
    if (comparable_folder(r.folder) == wanted) return r.id;
  return std::nullopt;
}

// Trim was pressed: the roll must still be free, and the plan the one the
// user saw; otherwise the user hears why, or is asked again.
void confirm_trim(AppState& state) {
  TrimConfirmation asked = std::move(*state.history.pending_trim);
  state.history.pending_trim.reset();
  if (state.history.trim_job) return;  // one trim at a time
  if (history_busy(state.running, state.rolls)) {
    state.history.trim_outcome = TrimOutcome{TrimOutcome::Kind::Failed, "Not while a scan, export or lint is running"};
    return;
  }
  if (const auto work = roll_folder_in_use(state.running, state.rolls, asked.folder, true)) {
    state.history.trim_outcome =
        TrimOutcome{TrimOutcome::Kind::Failed, fmt::format("Cannot trim this scan now: {}.", *work)};
    return;
  }
  std::optional<SessionJson> cached;
  for (const library::RollListEntry& e : state.library_rolls)
    if (comparable_folder(e.folder) == comparable_folder(asked.folder)) cached = e.session;
  auto fresh = plan_roll_trim(asked.folder, asked.title, cached);
  if (auto* outcome = std::get_if<TrimOutcome>(&fresh)) {
    state.history.trim_outcome = std::move(*outcome);
    return;
  }
  TrimConfirmation plan = std::get<TrimConfirmation>(std::move(fresh));
  asked.replanned = false;
  if (!(plan == asked)) {
    plan.replanned = true;
    state.history.pending_trim = std::move(plan);
    return;
  }

  // The scan file must not be open while it is rewritten.
  bool reopen = false;
  if (const auto id = open_roll_of(state, plan.folder)) {
    reopen = state.current_roll == *id;
    close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, *id);
  }
  auto [tx, rx] = chan::unbounded<Result<pipeline::TrimResult>>();
  auto progress = std::make_shared<pipeline::TrimProgress>(0);
  pipeline::TrimJob job{std::move(tx), plan.folder / "image.tiff", plan.spans, progress, state.repaint};
  state.history.trim_job = TrimRun{std::move(rx), progress, plan.folder, plan.title, reopen};
  Thread thread = pipeline::start_scan_trim(std::move(job));
  if (thread.joinable()) {
    if (auto adopted = adopt_background(std::move(thread), "scan-trim"); !adopted.ok())
      OSTREL_WARN("ostrel", "[trim] the trim thread is not waited for at exit: {}", adopted.error());
  }
}

void finish_trim(AppState& state, TrimRun run, Result<pipeline::TrimResult> result) {
  if (!result.ok()) {
    fail_trim(state, run.title, trim_failure_text(result.error()));
    return;
  }
  const pipeline::TrimResult& done = result.value();
  if (std::optional<SessionJson> record = load_session_json(run.folder)) {
    // The file is compacted; where the scan ended is not changed by it.
    record->scan.compacted = true;
    if (auto written = write_session_json(run.folder, *record); !written.ok())
      OSTREL_WARN("ostrel", "[trim] {}: session.json could not be written after the trim: {}", run.folder.string(),
                  written.error());
  } else {
    OSTREL_WARN("ostrel", "[trim] {}: session.json unreadable after the trim", run.folder.string());
  }
  const fs::path wanted = comparable_folder(run.folder);
  for (library::RollListEntry& e : state.library_rolls)
    if (comparable_folder(e.folder) == wanted) e = library::load_roll_list_entry(e.folder);
  if (run.reopen) open_library_roll(state, run.folder);
  OSTREL_INFO("ostrel", "[trim] {}: {} → {} ({} tiles dropped)", run.folder.string(), done.size_before, done.size_after,
              done.dropped);
  const uint64_t freed = done.size_before > done.size_after ? done.size_before - done.size_after : 0;
  state.history.trim_outcome =
      TrimOutcome{TrimOutcome::Kind::Done,
                  fmt::format("{}\n\nTrimmed: {} freed, {} down to {}.", run.title, format_byte_size(freed),
                              format_byte_size(done.size_before), format_byte_size(done.size_after))};
}

void draw_confirmation_step(AppState& state) {
  TrimAnswer answer;
  if (begin_modal(trim_confirmation_title)) {
    draw_trim_confirmation(*state.history.pending_trim, warning_colour, answer);
    if (ui::escape_here()) answer.cancel = true;
    if (answer.confirm || answer.cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (answer.cancel) state.history.pending_trim.reset();
  else if (answer.confirm) confirm_trim(state);
}

void progress_step(AppState& state) {
  TrimRun& run = *state.history.trim_job;
  state.repaint.after(std::chrono::milliseconds(200));
  const float fraction = static_cast<float>(run.progress->load()) / 1000.0f;
  if (begin_modal(trim_progress_title)) {
    draw_trim_progress(run.title, fraction);
    ImGui::EndPopup();
  }
  auto got = run.results.try_recv();
  if (std::holds_alternative<chan::RecvError>(got) && std::get<chan::RecvError>(got) == chan::RecvError::empty) return;
  TrimRun ended = std::move(run);
  state.history.trim_job.reset();
  if (auto* result = std::get_if<Result<pipeline::TrimResult>>(&got))
    finish_trim(state, std::move(ended), std::move(*result));
  else fail_trim(state, ended.title, "the trim stopped unexpectedly");
}

void outcome_step(AppState& state) {
  const TrimOutcome& outcome = *state.history.trim_outcome;
  const bool failed = outcome.kind == TrimOutcome::Kind::Failed;
  const std::string_view title = outcome.kind == TrimOutcome::Kind::Done ? trim_done_title : trim_failed_title;
  bool close = false;
  if (begin_modal(title)) {
    heading_text(title);
    space(6);
    draw_message_window(outcome.text, failed ? std::optional<ImVec4>(warning_colour) : std::nullopt, close);
    if (ui::escape_here()) close = true;
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (close) state.history.trim_outcome.reset();
}

}  // namespace

std::string trim_failure_text(const Error& error) {
  if (error.message == unchanged_context && error.cause) return error.cause->chain();
  return error.chain();
}

void run_trim_steps(AppState& state) {
  // One window at a time: ImGui keeps one modal per level.
  if (state.history.pending_trim) draw_confirmation_step(state);
  else if (state.history.trim_job) progress_step(state);
  else if (state.history.trim_outcome) outcome_step(state);
  state.history.trim_running = state.history.trim_job.has_value();
}

}  // namespace ostrel::gui
