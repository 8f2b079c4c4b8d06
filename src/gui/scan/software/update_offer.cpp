/*
 * Draws the scanner software update in the Scan pane and turns its buttons into calls of the
 * update flow. Once per frame update_software_screens takes a finished run's result and looks for
 * a boot-loader device, then draws the two windows from the state just refreshed. The row's button
 * only records in software_screens which scanner's window is open; the run starts from that
 * window's confirm. Each window clears its own open state before it starts a run.
 */
#include "gui/scan/software/update_offer.h"

#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/software/software_notices.h"
#include "gui/scan/software/software_update_flow.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>

#include <algorithm>

namespace ostrel::gui {
namespace {

void muted_line(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text_wrapped(s);
  ImGui::PopStyleColor();
}

// A run that has reported no fraction yet is drawn as an empty bar with its text.
void progress_bar(const SoftwareUpdateJob& job, float width) {
  const StatusValue now = job.progress->read();  // the slot's lock is held for the copy only
  ui::progress_bar(now.progress.value_or(0.0f), width, now.text);
}

// Call it before Begin. The pivot of 0.5 puts the window's middle on the display's centre, and
// setting it in every frame keeps it there while auto-resize changes the height.
void centre_next_window() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

constexpr ImGuiWindowFlags question_flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

void draw_update_window(const ScanPaneParts& parts) {
  auto& dialog = parts.tasks.software_screens.update_dialog_scanner;
  if (!dialog) return;
  // Looked up again in each frame, since the list can change while the window is open. The
  // position found also indexes scanner_software_ids.
  const auto it =
      std::find(parts.pane.scanner_keys.begin(), parts.pane.scanner_keys.end(), scanners::uuid_key(*dialog));
  if (it == parts.pane.scanner_keys.end()) {  // the scanner has left
    dialog.reset();
    return;
  }
  const auto index = static_cast<size_t>(it - parts.pane.scanner_keys.begin());
  ScannerUpdateQuestion q;
  q.headline = fmt::format("Update the software of {}?", scanner_display_name(parts.pane, *dialog));
  // The list of versions may be shorter than the list of keys; the version then stays unset and
  // nothing is read past the end.
  if (index < parts.pane.scanner_software_ids.size()) q.scanner_software = parts.pane.scanner_software_ids[index];
  q.carried_software = parts.tasks.software_screens.carried.version();
  centre_next_window();
  ImGui::SetNextWindowSizeConstraints(ImVec2(460, 0), ImVec2(460, FLT_MAX));
  if (ImGui::Begin("Update Velket Software", nullptr, question_flags)) {
    // Escape counts as Cancel. If a confirm comes in the same frame, the confirm wins below.
    q.cancelled = ui::hold_keyboard();
    draw_scanner_update_confirmation(q);
  }
  ImGui::End();
  if (q.confirmed) {
    // `dialog` refers to the state itself, so the uuid is copied before the reset empties it. The
    // status is cleared before the start, because a refusal writes its message there and must stay
    // readable.
    const scanners::ScannerUuid scanner = *dialog;
    dialog.reset();
    parts.status.reset();
    start_software_update(parts, scanner);
  } else if (q.cancelled) {
    dialog.reset();
  }
}

void draw_bootloader_window(const ScanPaneParts& parts) {
  SoftwareUpdateScreens& s = parts.tasks.software_screens;
  if (!s.bootloader_dialog_open) return;
  RestoreQuestion q;
  // Only carried software with a known version can be put back.
  q.can_restore = s.carried.version().has_value();
  centre_next_window();
  ImGui::SetNextWindowSizeConstraints(ImVec2(460, 0), ImVec2(460, FLT_MAX));
  if (ImGui::Begin("Scanner in Bootloader Mode", nullptr, question_flags)) {
    q.cancelled = ui::hold_keyboard();
    ui::text_wrapped(
        "A device is in boot-loader mode, so its normal software is not running. This usually means a previous update "
        "was interrupted.");
    ImGui::Dummy(ImVec2(0, 8));
    ui::text_wrapped(
        "If it is a Velket, Ostrel can find out which model it is and put its software back. It first loads a small "
        "program into the device's memory and reads the factory record; nothing is written to a device that does not "
        "answer as a Velket.");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushFont(font(FontFace::bold, ImGui::GetFontSize()));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 80 / 255.0f, 80 / 255.0f, 1.0f));
    ui::text_wrapped(
        "⚠  Go on only if the device in boot-loader mode is a Velket, and it is the only such device attached.");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 8));
    draw_restore_buttons(q);
  }
  ImGui::End();
  if (q.confirmed) {
    s.bootloader_dialog_open = false;
    start_bootloader_recovery(parts);
  } else if (q.cancelled) {
    s.bootloader_dialog_open = false;
  }
}

}  // namespace

bool draw_software_update_row(ScannerTasksState& tasks, const ScanPaneState& pane, const SelectedScannerFacts& facts,
                              float width) {
  if (const auto& job = tasks.firmware_update_job) {
    // A job without a target is a boot-loader recovery. Its bar is drawn and the code goes on, so
    // the selected scanner can still show its offer or leave room for Start Scanning.
    if (!job->target) {
      muted_line(recovering_text);
      progress_bar(*job, width);
    } else if (facts.identity && *job->target == *facts.identity) {
      progress_bar(*job, width);
      return true;
    }
  }
  if (!facts.software_outdated) return false;
  const bool running = tasks.firmware_update_job.has_value();
  // A run on another scanner draws no bar here; it disables the button, and the line under it says
  // why.
  const bool enabled = !running && !facts.busy && !pane.scanner_keys.empty();
  if (ui::amber_button("Update Velket…", ImVec2(width, 0), enabled) && facts.identity)
    tasks.software_screens.update_dialog_scanner = *facts.identity;
  if (running) muted_line(one_update_at_a_time_text);
  return true;
}

void update_software_screens(const ScanPaneParts& parts) {
  // The result comes first, so that a run that has just ended no longer holds back the search,
  // which looks at the bus only while no update runs.
  take_software_update_result(parts.pane, parts.tasks, parts.status);
  search_for_bootloader_device(parts.tasks, parts.running, parts.repaint);
  draw_update_window(parts);
  draw_bootloader_window(parts);
}

}  // namespace ostrel::gui
