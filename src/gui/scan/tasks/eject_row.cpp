/*
 * Draws the eject buttons, or the rows of an eject in progress, and keeps each scanner's
 * information note. A press goes through start_eject into start_scanner_task, which lists the
 * task; poll_scanner_tasks later passes its record to handle_eject_records, and that writes the
 * note draw_scanner_info_line shows. The notes in pane.scanner_notes are what the two halves
 * share: text, warning flag and time are set together, because the drawing needs all three to
 * choose the colour and the moment to drop the line.
 */
#include "gui/scan/tasks/eject_row.h"

#include "gui/scan/pane/gate_pulses.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

const ImVec4 red(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);

struct GateNote {
  std::string text;
  bool warning = false;
};

// Failure comes at two levels: a string is an error made by the poll (no answer, or a dead
// thread), while a GateEvent came from the eject itself and may hold an error of its own. Once the
// string is ruled out, the get below finds the event.
GateNote gate_note(const EjectRecord& record) {
  if (auto* error = std::get_if<std::string>(&record.outcome)) return {fmt::format("Eject failed: {}", *error), true};
  const pipeline::GateEvent& event = std::get<pipeline::GateEvent>(record.outcome);
  if (!event.ok()) return {fmt::format("Eject failed: {}", event.error().chain()), true};
  switch (*event) {
    case pipeline::EjectOutcome::ejected: return {"Film ejected", false};
    case pipeline::EjectOutcome::stopped: return {"Eject stopped", false};
    case pipeline::EjectOutcome::gate_empty: return {"The gate was empty: there was no film to eject.", false};
    // This is the eject's own time-out, reported by its thread; the poll's 150 s limit arrives as
    // a string instead. Breaking to the return after the switch gives every path a value.
    case pipeline::EjectOutcome::timed_out: break;
  }
  return {"Eject timed out: the film did not clear the gate. Remove it by hand.", true};
}

// Why the eject buttons are disabled; none while they are enabled.
std::optional<std::string_view> eject_refusal(const ScanPaneState& pane, const SelectedScannerFacts& facts,
                                              const std::optional<LedPulses>& pulses) {
  // No refusal means that both the pulses and the identity are present; draw_eject_row relies on
  // this when it dereferences them.
  if (pulses && facts.identity && !facts.busy) return std::nullopt;
  if (pulses) return eject_busy_text;
  // Without pulses the reason depends on the film choice: auto and slide blame the calibration,
  // any other choice asks for a zeroed film.
  if (pane.film_choice.is_auto() || pane.film_choice.is_slide()) return gate_uncalibrated_text;
  return gate_unzeroed_text;
}

// Plain notes expire and warnings do not: a warning stays until its text is replaced or cleared,
// as the start of the next eject does.
void draw_info_line(ScanPaneState& pane, const ScannerTasksState& tasks, RepaintHandle repaint,
                    const scanners::ScannerUuid& uuid) {
  ScannerNote* note = pane.scanner_notes.find(uuid);
  if (note == nullptr || !note->info_text) return;
  if (!note->info_is_warning) {
    // The cast drops fractions and the test below is strict, so at 7.9 s the age reads 7 and the
    // note stays; it goes from 8 s on.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(tasks.task_bodies.clock() - note->info_set_at);
    if (age > info_line_seconds) {
      // The rows below the line move up once it goes. While the pointer is
      // over the pane, where a press meant for one of them would land on
      // its neighbour as it slides under the pointer, the line's place is
      // held empty; it closes once the pointer has left.
      if (note->info_line_height > 0.0f && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        // A stored height of 0 means no drawn line is on record, so there is no place to hold and
        // the note is dropped at once.
        ImGui::Dummy(ImVec2(0.0f, note->info_line_height));
        return;
      }
      note->info_text.reset();
      // Without this reset, a later note that expired before it was drawn would hold a gap of the
      // old line's height.
      note->info_line_height = 0.0f;
      return;
    }
    repaint.after(std::chrono::seconds(1));  // so that the text goes on time
  }
  const float top = ImGui::GetCursorPosY();
  if (note->info_is_warning) ImGui::PushStyleColor(ImGuiCol_Text, red);
  ui::text_wrapped(*note->info_text);
  if (note->info_is_warning) ImGui::PopStyleColor();
  // The spacing is taken off because ImGui adds it again after the Dummy. With text 17 high and
  // spacing 4, the cursor moves 21, 17 is stored, and the Dummy moves the cursor 21 again.
  note->info_line_height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
}

}  // namespace

// Makes no busy check of its own; the caller must have made it, as draw_eject_row does through the
// refusal.
void start_eject(const ScanPaneParts& parts, const scanners::ScannerUuid& uuid, const LedPulses& pulses, bool through) {
  parts.status.reset();
  EjectTask task;
  task.scanner = uuid;
  // start_scanner_task calls this before it returns, so capturing the pulses and the direction by
  // reference is enough.
  auto spawn = [&](chan::Sender<pipeline::GateEvent> tx, const EjectTask& t, pipeline::ControlStatus status) {
    pipeline::EjectRequest request;
    request.scanner = t.scanner;
    request.pulses = pulses;
    request.through = through;
    // The same flag that the Stop button sets, which is how a click reaches the thread.
    request.cancel = t.cancel;
    request.status = std::move(status);
    return parts.tasks.task_bodies.eject(std::move(request), std::move(tx));
  };
  auto refused = start_scanner_task<EjectTask, pipeline::GateEvent>(parts.pane, parts.tasks.task_bodies, parts.repaint,
                                                                    parts.tasks.eject_jobs, std::move(task),
                                                                    TaskKind::eject, spawn);
  // A refused start lists no task, so no record will ever come from the poll and the note is
  // written here. It reads "Eject failed: the eject could not start: " and then the reason.
  if (refused) {
    ScannerNote& note = parts.pane.scanner_notes.entry(uuid);
    note.info_text = fmt::format("Eject failed: {}", *refused);
    note.info_is_warning = true;
    note.info_set_at = parts.tasks.task_bodies.clock();
  }
}

// One eject can give two records: the time-out, then its late event. The later note replaces the
// earlier, so a "no response" warning can turn into "Film ejected", which then expires as usual.
void handle_eject_records(ScanPaneState& pane, const ScannerTasksState& tasks, std::vector<EjectRecord> records) {
  for (const EjectRecord& record : records) {
    if (!scanner_listed(pane, record.task.scanner)) continue;  // unplugged meanwhile: dropped
    GateNote note = gate_note(record);
    ScannerNote& entry = pane.scanner_notes.entry(record.task.scanner);
    entry.info_text = std::move(note.text);
    entry.info_is_warning = note.warning;
    entry.info_set_at = tasks.task_bodies.clock();
  }
}

void draw_eject_row(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  // A timed-out eject draws no rows, so the buttons return while scanner_busy_reason still counts
  // the scanner as ejecting.
  if (facts.identity && draw_eject_rows(parts.tasks, *facts.identity, width)) return;
  const Calibration* cached = facts.calibration != nullptr ? facts.calibration->record.get() : nullptr;
  const std::optional<LedPulses> pulses =
      gate_pulses_for_choice(parts.pane, parts.films, parts.tasks, facts.identity, cached);
  const auto refusal = eject_refusal(parts.pane, facts, pulses);
  const std::string tooltip_back =
      refusal ? std::string(*refusal)
              : std::string("Run the film back out the way it came in; stops on its own once the film has left");
  const std::string tooltip_through =
      refusal ? std::string(*refusal)
              : std::string("Run the film on through and out of the far side; stops on its own once the film has left");
  // The two together, with the space between them, as wide as Start Scanning.
  const float half = (width - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
  // A string_view does not promise a terminating null, so the labels are copied before c_str is
  // used.
  const std::string back(eject_back_label), through(eject_through_label);
  const bool back_pressed = ui::button(back.c_str(), ImVec2(half, 0), !refusal, tooltip_back.c_str());
  ImGui::SameLine();
  const bool through_pressed = ui::button(through.c_str(), ImVec2(half, 0), !refusal, tooltip_through.c_str());
  // One flag carries the direction: a press of the back button leaves through_pressed false.
  if ((back_pressed || through_pressed) && !refusal) start_eject(parts, *facts.identity, *pulses, through_pressed);
}

void draw_scanner_info_line(ScanPaneState& pane, const ScannerTasksState& tasks, RepaintHandle repaint,
                            const SelectedScannerFacts& facts) {
  if (facts.identity) draw_info_line(pane, tasks, repaint, *facts.identity);
}

}  // namespace ostrel::gui
