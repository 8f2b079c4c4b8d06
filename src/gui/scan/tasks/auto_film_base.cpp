/*
 * Starts the search for a film base and turns its ending into a scan, a question or a note.
 * start_auto_film_base refuses a busy scanner and hands the search to start_scanner_task, with the
 * press's context kept in the task; the records come back through handle_auto_base_records. A base
 * read as a colour or black-and-white negative queues a StartScan in pane_actions, and another
 * found base waits in ambiguous_base for the answer in draw_film_type_question. Both ways build
 * their request in scanner_task_result_take.
 */
#include "gui/scan/tasks/auto_film_base.h"

#include "base/log.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

// Keeps one entry per scanner: a newer exposure overwrites the stored one, and only a scanner
// without an entry is appended.
void store_exposure(ScannerTasksState& tasks, const scanners::ScannerUuid& uuid, const LedPulses& pulses) {
  for (auto& [scanner, stored] : tasks.last_auto_exposure) {
    if (scanner == uuid) {
      stored = pulses;
      return;
    }
  }
  tasks.last_auto_exposure.emplace_back(uuid, pulses);
}

void handle_found(ScanPaneState& pane, ScannerTasksState& tasks, const AutoBaseRecord& record,
                  const pipeline::AutoBaseFound& found) {
  const scanners::ScannerUuid uuid = record.task.scanner;
  // Stored before the check for a late record, so a late answer still updates the scanner's last
  // exposure although no scan starts from it.
  store_exposure(tasks, uuid, found.exposure.pulses);
  const AutoBaseStart& context = record.task.context;
  // The densities are in the order red, green, blue; the film type question relies on this when it
  // takes index 2 minus index 0.
  OSTREL_INFO("ostrel", "[auto-base] {}: {}, density {:.2} {:.2} {:.2}, {:.1} mm behind the leading edge; {}",
              log::escape_outside_text(context.scanner_name), pipeline::base_kind_text(found.read_as), found.density[0],
              found.density[1], found.density[2], found.from_edge_mm, pipeline::format_exposure(found.exposure));
  if (record.late) return;  // reported as not answering: no scan starts from it
  if (found.read_as == pipeline::BaseKind::colour_negative ||
      found.read_as == pipeline::BaseKind::black_and_white_negative) {
    const FilmProcess process =
        found.read_as == pipeline::BaseKind::colour_negative ? FilmProcess::c41 : FilmProcess::bw;
    if (auto request = scanner_task_result_take(context, found, process)) {
      pane.pane_actions.emplace_back(StartScan{std::move(*request)});
    }
    return;
  }
  // Context and result are copied, because the record lasts only as long as the batch being
  // handled, while the question may stay open for many frames.
  tasks.ambiguous_base = AmbiguousBase{context, found};
}

// Unwraps the record from the outside in: first an error in place of an event, then the event's
// own failure, then the search's outcome. The order matters, as std::get throws when the variant
// holds another alternative.
void handle_one(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                const AutoBaseRecord& record) {
  const scanners::ScannerUuid uuid = record.task.scanner;
  // The scanner has answered after all, so the note that it did not is dropped first. A late found
  // base puts no new note in its place.
  if (record.late) forget_scanner_note(pane, uuid);
  auto fail = [&](const std::string& message) {
    post_scanner_note(pane, status, uuid, "auto film base failed", fmt::format("Auto film base failed: {}", message));
  };
  if (auto* error = std::get_if<std::string>(&record.outcome)) return fail(*error);
  const auto& event = std::get<pipeline::AutobaseEvent>(record.outcome);
  if (auto* failure = std::get_if<std::string>(&event)) return fail(*failure);
  const auto& outcome = std::get<pipeline::AutoBaseOutcome>(event);
  if (auto* found = std::get_if<pipeline::AutoBaseFound>(&outcome)) return handle_found(pane, tasks, record, *found);
  if (std::holds_alternative<pipeline::AutoBaseNoFilm>(outcome)) {
    post_scanner_note(pane, status, uuid, "no film found",
                      "No film reached the gate. Push the film in until the rollers take it, then Start Scanning "
                      "again.");
    return;
  }
  if (auto* none = std::get_if<pipeline::AutoBaseNotFound>(&outcome)) {
    post_scanner_note(pane, status, uuid, "no film base found", no_base_message(*none));
    return;
  }
  // The outcome left over is the cancel. This note goes straight into scanner_notes, so it is
  // written only for a scanner that is still listed.
  if (scanner_listed(pane, uuid)) {
    scan_panel_scanner_entry(pane.scanner_notes, uuid, "Auto film base cancelled. The film is where it stopped.",
                             tasks.task_bodies.clock());
  }
}

// The text broken into lines at spaces only, each at most `width` points
// wide where a word allows: the toolkit's own wrapping also breaks after a
// full stop, which would split a number such as 0.35 over two lines.
std::string wrap_at_spaces(std::string_view text, float width) {
  std::string out;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
    // With room for "aa bb" but not for "aa bb cc", the line "aa bb" is closed and "cc" begins the
    // next one. The check for an empty line lets a word wider than `width` stand whole on a line
    // of its own, without an empty line before it.
    if (!line.empty() && ImGui::CalcTextSize(candidate.c_str()).x > width) {
      out += line + "\n";
      line = std::string(word);
    } else {
      line = std::move(candidate);
    }
    // Steps over the space. After the last word `end` is the text's size, so `start` passes it and
    // the loop ends.
    start = end + 1;
  }
  return out + line;
}

// The search's number for the Type the pane shows under the Auto film.
uint8_t search_film_kind(AutoFilmType type) {
  switch (type) {
    case AutoFilmType::colour_negative: return 1;
    case AutoFilmType::black_and_white: return 2;
    // There is no default case: a type added without a case of its own would be searched as 0, the
    // same as detect.
    case AutoFilmType::detect: break;
  }
  return 0;
}

}  // namespace

void start_auto_film_base(const ScanPaneParts& parts, AutoBaseStart context) {
  const scanners::ScannerUuid uuid = context.scanner;
  // Checked before anything is changed, so a refused press leaves a waiting film type question
  // open.
  if (auto busy = scanner_busy_reason(parts.running, parts.tasks, uuid)) {
    parts.status = fmt::format("The scanner is busy ({}).", busy_word(*busy));
    return;
  }
  parts.tasks.ambiguous_base.reset();
  AutoBaseTask task;
  task.scanner = uuid;
  task.context = std::move(context);
  // Read at the press, so the search runs with the Type that was shown then.
  const uint8_t film_kind = search_film_kind(parts.pane.film_pane.auto_film_type);
  // Captures by reference, `film_kind` included, so it must not be called after this function has
  // returned.
  auto spawn = [&](chan::Sender<pipeline::AutobaseEvent> tx, const AutoBaseTask& t, pipeline::ControlStatus status) {
    pipeline::AutobaseRun run;
    run.scanner = t.scanner;
    run.zero = pipeline::ZeroSettings{true, 0.3f, 0.9f, 0.01f, 20};
    // The film type question tells the user that the film is back at the start, which rests on
    // this setting.
    run.return_to_start = true;
    run.film_kind = film_kind;
    // The run shares the task's cancel, which is how a cancel of the task reaches the search.
    run.cancel = t.cancel;
    run.status = std::move(status);
    run.events = std::move(tx);
    return parts.tasks.task_bodies.autobase(std::move(run));
  };
  auto refused = start_scanner_task<AutoBaseTask, pipeline::AutobaseEvent>(parts.pane, parts.tasks.task_bodies,
                                                                           parts.repaint, parts.tasks.autobase_jobs,
                                                                           std::move(task), TaskKind::auto_base, spawn);
  if (refused) {
    post_scanner_note(parts.pane, parts.status, uuid, "auto film base failed",
                      fmt::format("Auto film base failed: {}", *refused));
  }
}

void handle_auto_base_records(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                              std::vector<AutoBaseRecord> records) {
  for (const AutoBaseRecord& record : records) handle_one(pane, tasks, status, record);
}

// With 300 mm searched, the film not ended and code 1 this gives "No clear film base in the first
// 300 mm of the film; it is back at the start." and then the advice to zero by hand. Codes other
// than 1 and 2 say nothing about where the film is.
std::string no_base_message(const pipeline::AutoBaseNotFound& result) {
  const std::string where = result.film_ended ? fmt::format("the film, which ended after {:.0f} mm", result.searched_mm)
                                              : fmt::format("the first {:.0f} mm of the film", result.searched_mm);
  std::string_view now;
  if (result.returned.code == 1) now = "; it is back at the start";
  if (result.returned.code == 2) now = "; it is back where it was";
  return fmt::format("No clear film base in {}{}. Zero this film by hand: Film, New…", where, now);
}

std::optional<ScanRequest> scanner_task_result_take(const AutoBaseStart& context, const pipeline::AutoBaseFound& found,
                                                    FilmProcess process) {
  if (process == FilmProcess::e6 || process == FilmProcess::bw_reversal) return std::nullopt;
  ScanRequest request = scan_request_for(context);
  FilmSnapshot film;
  film.series = "Auto";
  film.process = process;
  // The same pulses go into the film's snapshot and, below, into the request, so the scan is
  // exposed as its film says.
  film.pulse_us = found.exposure.pulses;
  film.auto_base = pipeline::auto_base_snap(found);
  request.film = std::move(film);
  request.pulses = found.exposure.pulses;
  request.capture_kind = capture_kind_for_process(process);
  return request;
}

void draw_film_type_question(ScanPaneState& pane, ScannerTasksState& tasks) {
  if (!tasks.ambiguous_base) return;
  const AmbiguousBase& base = *tasks.ambiguous_base;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(360, 0));
  bool colour = false, bw = false, cancel = false;
  if (ImGui::Begin("What film is this?", nullptr,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const bool escape = ui::hold_keyboard();
    // The figure is blue density minus red: 0.45 in blue and 0.20 in red read as 0.25, between the
    // neutral limit of 0.12 and the mask's 0.35. The lines are broken beforehand so that such
    // numbers stay whole.
    ui::text(wrap_at_spaces(
        fmt::format("The film base on {} is neither clearly a colour negative's nor a black-and-white film's: it is "
                    "{:.2f} denser in blue than in red, where an orange mask is 0.35 or more and a neutral base 0.12 "
                    "or less.",
                    base.context.scanner_name, base.found.density[2] - base.found.density[0]),
        ImGui::GetContentRegionAvail().x));
    ImGui::Dummy(ImVec2(0, 4));
    ui::text_wrapped(
        "The exposure is set and the film is back at the start. The scan starts when you say what the "
        "film is.");
    ImGui::Dummy(ImVec2(0, 6));
    colour = ui::button("Colour negative");
    ImGui::SameLine();
    bw = ui::button("Black and white");
    ImGui::SameLine();
    cancel = ui::button("Cancel##film_type") || escape;
  }
  ImGui::End();
  if (!colour && !bw && !cancel) return;
  // Moved out and the slot emptied before the answer is acted on, so the question is gone in the
  // next frame. `base` refers to the slot and must not be used from here on.
  AmbiguousBase taken = std::move(*tasks.ambiguous_base);
  tasks.ambiguous_base.reset();
  // Cancel drops only the scan; the exposure stored when the base was found is kept.
  if (cancel) return;
  auto request = scanner_task_result_take(taken.context, taken.found, colour ? FilmProcess::c41 : FilmProcess::bw);
  if (request) pane.pane_actions.emplace_back(StartScan{std::move(*request)});
}

}  // namespace ostrel::gui
