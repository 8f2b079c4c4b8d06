/*
 * Draws the words and buttons of the low-memory pause window and notes clicks as flags in the
 * caller's answers; no scan is touched here. The body lays out heading, explanation and hint
 * inside a fixed wrap width, then hands over to the button row. The hint takes its numbers from
 * the shared constants, so it follows them when they change.
 */
#include "gui/scan/run/memory_pause_body.h"

#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

constexpr float body_width = 420.0f;

// Divides by 1024 three times: 1610612736 bytes gives 1.5, shown as "1.5 GB".
std::string resume_amount() {
  return fmt::format("{:.1f} GB", static_cast<double>(memory_resume_bytes) / (1024.0 * 1024.0 * 1024.0));
}

}  // namespace

std::string memory_pause_hint(bool resumes_exhausted) {
  if (resumes_exhausted)
    return fmt::format("Scanning has resumed on its own {} times already; click Resume once at least {} is free.",
                       max_auto_resumes, resume_amount());
  return fmt::format("Close other applications to free memory. Scanning resumes on its own once {} is free.",
                     resume_amount());
}

// Flags are set here but not cleared, so one the caller set beforehand survives the call.
void draw_memory_pause_buttons(bool resume_allowed, bool dust_running, MemoryPauseAnswers& answers) {
  if (ui::button("Resume", ImVec2(0, 0), resume_allowed,
                 resume_allowed ? nullptr : "Available once memory is back and the waiting frames are processed"))
    answers.resume = true;
  if (dust_running) {
    ImGui::SameLine();
    if (ui::button("Stop dust detection", ImVec2(0, 0), true,
                   "Frees the linter's memory. Frames already checked keep their results; run detection again "
                   "afterwards from the Processing tab for the rest."))
      answers.stop_dust = true;
  }
  ImGui::SameLine();
  if (ui::button("Stop scanning")) answers.stop_scanning = true;
  ImGui::SameLine();
  if (ui::button("Keep paused", ImVec2(0, 0), true, "Close this dialog; resume later from the Scan tab"))
    answers.keep_paused = true;
}

void draw_memory_pause_body(const MemoryPauseFacts& facts, MemoryPauseAnswers& answers) {
  // Measured from the cursor, so the text wraps 420 further right wherever the content starts. The
  // matching pop comes before the buttons, which are laid out unwrapped.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + body_width);
  heading_text(facts.heading);
  ImGui::Dummy(ImVec2(0, 6));
  ui::text(
      "The computer is running out of memory, so the scanner has been stopped at its current step. Nothing is lost: "
      "the scan carries on from the same place when it resumes.");
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text(memory_pause_hint(facts.resumes_exhausted));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::PopTextWrapPos();
  draw_memory_pause_buttons(facts.resume_allowed, facts.dust_running, answers);
}

}  // namespace ostrel::gui
