/*
 * Leads the user through the flat field and rotation calibrations, from the dialog before a step
 * to the note after it. A dialog's start button closes the dialog and calls start_calibration,
 * which runs the step as a scanner task; its record comes back through handle_calibration_records.
 * A saved flat field may open the rotation dialog, and a rotation that ends in time queues a
 * notice to remove the film. The open dialogs and queued notices are kept in ScannerTasksState,
 * where the record handling leaves them for the drawing.
 */
#include "gui/scan/tasks/calibration_dialogs.h"

#include "base/log.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_write.h"
#include "scanners/scanner_uuid.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

const ImVec4 amber(1.0f, 200 / 255.0f, 0.0f, 1.0f);
constexpr float dialog_width = 440.0f;
constexpr ImGuiWindowFlags dialog_flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// A centred window of a fixed width whose text wraps at its edge.
bool begin_dialog(std::string_view title) {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Equal least and greatest widths fix the width, while the height follows the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(dialog_width, 0), ImVec2(dialog_width, 10000));
  // ImGui needs a null-terminated title, which a string_view does not promise.
  const std::string id(title);
  if (!ImGui::Begin(id.c_str(), nullptr, dialog_flags)) return false;
  ui::mark_dialog_window();
  // Only the flat field's dialog has a Cancel for Escape: the rotation's
  // offers to skip a step and the notice asks for the film.
  ui::hold_keyboard();
  ImGui::PushTextWrapPos(0.0f);
  return true;
}

void end_dialog() {
  ImGui::PopTextWrapPos();
  ImGui::End();
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// The text as a sentence: with a full stop unless it ends one already.
std::string full_stop(std::string text) {
  if (!text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text += '.';
  return text;
}

// A failed calibration is logged with its reason and noted on the pane as
// one sentence, which ends with a full stop however its reason ends.
void post_calibration_failure(ScanPaneState& pane, std::optional<std::string>& status,
                              const scanners::ScannerUuid& uuid, std::string_view reason) {
  OSTREL_WARN("ostrel", "calibration of scanner {} failed: {}", scanners::uuid_hex24(uuid), reason);
  post_scanner_note(pane, status, uuid, "calibration failed", full_stop(fmt::format("Calibration failed: {}", reason)));
}

void amber_text(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, amber);
  ui::text_wrapped(s);
  ImGui::PopStyleColor();
}

// Asks the cached calibration, not the scanner. Without a cached copy the answer is no, so a
// rotation measured elsewhere may be offered again.
bool has_rotation(const scanners::ScannerUuid& uuid) {
  auto cached = pipeline::load_cached_calibration(uuid);
  return cached && cached->rotation;
}

void draw_flat_field_dialog(const ScanPaneParts& parts) {
  if (!parts.tasks.flat_field_dialog) return;
  // A copy, because the state is reset below before the scanner and then_rotation are passed on.
  const FlatFieldDialog dialog = *parts.tasks.flat_field_dialog;
  // A scanner that has left the list closes its dialog, and no step is started for it.
  if (!scanner_listed(parts.pane, dialog.scanner)) {
    parts.tasks.flat_field_dialog.reset();
    return;
  }
  bool start = false, skip = false, cancel = false;
  if (begin_dialog(flat_field_title)) {
    ui::text(scanner_display_name(parts.pane, dialog.scanner));
    space(4);
    ui::text_wrapped(
        "This calibration measures how evenly the scanner's own light falls across the gate, so that it can be "
        "taken out of every scan. It is done once and kept in the scanner, for every film and every computer.");
    space(8);
    amber_text("Take any film out of the scanner: the gate must be empty.");
    space(4);
    ui::text_wrapped(
        "It takes about 15 seconds and moves nothing. Nothing can tell clear film from an empty gate, so film left in "
        "would be measured as part of the scanner.");
    space(8);
    start = ui::button("Gate is empty, start");
    ImGui::SameLine();
    skip = ui::button("Skip this step", ImVec2(0, 0), true, "Go on to the sensor's rotation");
    ImGui::SameLine();
    // ImGui does not show what follows ##; it only makes the button's id differ from that of other
    // Cancel buttons.
    cancel = ui::button("Cancel##flat_field") || ui::escape_here();
  }
  end_dialog();
  if (start) {
    // Closed before the start, so a refusal for a busy scanner shows as the pane's message with no
    // dialog left over it.
    parts.tasks.flat_field_dialog.reset();
    start_calibration(parts, dialog.scanner, false, dialog.then_rotation);
  } else if (skip) {
    parts.tasks.flat_field_dialog.reset();
    // Skipping leads to the rotation whatever then_rotation says, as the button's hint promises.
    parts.tasks.rotation_dialog = dialog.scanner;
  } else if (cancel) {
    parts.tasks.flat_field_dialog.reset();
  }
}

void draw_rotation_dialog(const ScanPaneParts& parts) {
  if (!parts.tasks.rotation_dialog) return;
  const scanners::ScannerUuid uuid = *parts.tasks.rotation_dialog;
  if (!scanner_listed(parts.pane, uuid)) {
    parts.tasks.rotation_dialog.reset();
    return;
  }
  bool start = false, skip = false;
  if (begin_dialog(rotation_title)) {
    ui::text(scanner_display_name(parts.pane, uuid));
    space(4);
    ui::text_wrapped("This calibration measures the sensor's rotation relative to the film.");
    space(8);
    amber_text("Load a length of film with clear, detailed image content into the scanner.");
    space(4);
    ui::text_wrapped(
        "The film will be fed through, then automatically ejected the way it came in. Well-exposed frames with "
        "plenty of texture give the best result.");
    space(8);
    start = ui::button("Film loaded, start");
    ImGui::SameLine();
    skip = ui::button("Skip");
  }
  end_dialog();
  if (start) {
    parts.tasks.rotation_dialog.reset();
    start_calibration(parts, uuid, true, false);
  } else if (skip) {
    // Skipping the rotation ends the sequence; nothing is started or noted.
    parts.tasks.rotation_dialog.reset();
  }
}

void draw_calibration_notice(ScannerTasksState& tasks) {
  if (tasks.calibration_notices.empty()) return;
  // Notices are shown one at a time, oldest first. This refers into the queue, so the entry is
  // removed only after its last use; the next one appears in the following frame.
  const CalibrationNotice& notice = tasks.calibration_notices.front();
  bool removed = false;
  if (begin_dialog(notice.cancelled ? "Calibration Cancelled" : "Calibration Complete")) {
    ui::text_wrapped(notice.cancelled ? "Rotation calibration was cancelled and the film has been ejected."
                                      : "Rotation calibration is complete and the film has been ejected.");
    space(8);
    ui::text_wrapped(fmt::format("Please remove the film from {}.", notice.scanner_name));
    space(8);
    removed = ui::button("Film removed");
  }
  end_dialog();
  if (removed) tasks.calibration_notices.pop_front();
}

// Sorts a finished step in a fixed order: an error in place of an event, a failure in the event,
// then a rotation's ending, then a cancelled flat field. What passes all of these is a flat field
// that was saved.
void handle_one(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                CalibrationRecord& record) {
  const scanners::ScannerUuid uuid = record.task.scanner;
  // A late event replaces the time-out's note with its own.
  if (record.late) forget_scanner_note(pane, uuid);
  auto fail = [&](const std::string& message) { post_calibration_failure(pane, status, uuid, message); };
  if (auto* error = std::get_if<std::string>(&record.outcome)) return fail(*error);
  const pipeline::ScannerTaskEvent& event = std::get<pipeline::ScannerTaskEvent>(record.outcome);
  // Must stand before the general failure below, which would otherwise report a calibrated scanner
  // as "Calibration failed".
  if (event.failure && event.failure->has_kind(pipeline::calibration_copy_not_kept_kind)) {
    // The scanner is calibrated: what failed is the computer's disk, and
    // the sentence says so whole.
    OSTREL_WARN("ostrel", "calibration of scanner {} is in the scanner, but not in the library: {}",
                scanners::uuid_hex24(uuid), event.failure->chain());
    return post_scanner_note(pane, status, uuid, "copy not kept", full_stop(event.failure->message));
  }
  if (event.failure) return fail(event.failure->chain());
  const auto now = tasks.task_bodies.clock();
  if (record.task.rotation) {
    const bool cancelled = event.outcome == pipeline::ScannerTaskOutcome::cancelled;
    // A run already reported as timed out gets a note and opens no window.
    if (record.late) {
      scan_panel_scanner_entry(pane.scanner_notes, uuid,
                               cancelled ? "Rotation calibration was cancelled and the film has been ejected."
                                         : "Rotation calibration is complete and the film has been ejected.",
                               now);
      return;
    }
    // The name is looked up now and kept in the notice, which can then still name a scanner that
    // has since left the list.
    tasks.calibration_notices.push_back({scanner_display_name(pane, uuid), cancelled});
    return;
  }
  if (event.outcome == pipeline::ScannerTaskOutcome::cancelled) {
    scan_panel_scanner_entry(pane.scanner_notes, uuid, "Flat field calibration cancelled.", now);
    return;
  }
  // Reached only when the flat field was saved, with or without its infrared part, so the mark for
  // a missing one is cleared in both cases.
  mark_without_flat_field(pane, uuid, false);
  scan_panel_scanner_entry(
      pane.scanner_notes, uuid,
      event.infrared_note
          ? fmt::format("Flat field saved to the scanner, without its infrared part: {}", *event.infrared_note)
          : std::string("Flat field saved to the scanner."),
      now);
  // A late success is noted, but no further dialog opens from it.
  if (record.late) return;
  // Opens the dialog without starting anything. With then_rotation set it opens even if a rotation
  // is cached; without it, only if none is.
  if (record.task.then_rotation || !has_rotation(uuid)) tasks.rotation_dialog = uuid;
}

}  // namespace

// Compares text keys, the form in which the pane lists its scanners. The dialogs use it to close
// when their scanner leaves.
bool scanner_listed(const ScanPaneState& pane, const scanners::ScannerUuid& uuid) {
  const std::string key = scanners::uuid_key(uuid);
  return std::find(pane.scanner_keys.begin(), pane.scanner_keys.end(), key) != pane.scanner_keys.end();
}

void start_calibration(const ScanPaneParts& parts, const scanners::ScannerUuid& uuid, bool rotation,
                       bool then_rotation) {
  // Cleared first, so that an old message goes and a refusal from the lines below stays.
  parts.status.reset();
  // Asked here and not only when a dialog opens, since the scanner may have become busy while the
  // dialog stood open.
  if (auto busy = scanner_busy_reason(parts.running, parts.tasks, uuid)) {
    parts.status = fmt::format("{} is busy ({}).", scanner_display_name(parts.pane, uuid), busy_word(*busy));
    return;
  }
  CalibrationTask task;
  task.scanner = uuid;
  task.rotation = rotation;
  // Only a flat field can be followed by the rotation, so the wish is dropped when the step is the
  // rotation itself.
  task.then_rotation = rotation ? false : then_rotation;
  const CalibrationSpawn& body = rotation ? parts.tasks.task_bodies.rotation : parts.tasks.task_bodies.flat_field;
  auto spawn = [&](chan::Sender<pipeline::ScannerTaskEvent> tx, const CalibrationTask& t,
                   pipeline::ControlStatus status) {
    return body(t.scanner, t.cancel, std::move(status), std::move(tx));
  };
  auto refused = start_scanner_task<CalibrationTask, pipeline::ScannerTaskEvent>(
      parts.pane, parts.tasks.task_bodies, parts.repaint, parts.tasks.calibration_jobs, std::move(task),
      TaskKind::calibration, spawn);
  // A step that could not start is logged and noted in the same way as one that failed while
  // running.
  if (refused) post_calibration_failure(parts.pane, parts.status, uuid, *refused);
}

void handle_calibration_records(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                                std::vector<CalibrationRecord> records) {
  for (CalibrationRecord& record : records) handle_one(pane, tasks, status, record);
  // A step that ended may have written a new calibration record.
  if (!records.empty()) pane.scan_pane_cache.valid = false;
}

// The flat field's dialog comes before the rotation's, so that "Skip this step" brings up the next
// dialog in the same frame.
void draw_calibration_windows(const ScanPaneParts& parts) {
  draw_flat_field_dialog(parts);
  draw_rotation_dialog(parts);
  draw_calibration_notice(parts.tasks);
}

}  // namespace ostrel::gui
