/*
 * Holds back the leaving of a roll whose last save failed, and asks what to do. may_leave_roll
 * puts the leave into the caller's slot; draw_unsaved_roll_question draws it with the two
 * sentences built here and returns the answer. Nothing is saved or left here: acting on the answer
 * and counting failed retries fall to the caller.
 */
#include "gui/roll/unsaved_roll_question.h"

#include "gui/roll/roll_open.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <utility>

namespace ostrel::gui {

std::string unsaved_roll_sentence(const RollSession& roll, std::string_view leaving) {
  // The format puts its own full stop after the error, so "disk full. " is first cut to "disk
  // full".
  std::string error = roll.save_failure.value_or("");
  while (!error.empty() && (error.back() == '.' || error.back() == ' ')) error.pop_back();
  return fmt::format(fmt::runtime(unsaved_roll_format), roll_label(roll.folder), error, leaving);
}

std::string still_not_saved_sentence(int failed_retries) {
  if (failed_retries <= 1) return "Tried again: the changes still could not be saved.";
  return fmt::format("Tried again {} times: the changes still could not be saved.", failed_retries);
}

bool may_leave_roll(std::optional<UnsavedRollLeave>& held, bool leave_allowed, const RollSession& roll,
                    UnsavedRollLeave leave) {
  if (!roll.save_failure || leave_allowed) return true;
  // The id ties the question to this roll. A leave already held is replaced.
  leave.roll_id = roll.id;
  held = std::move(leave);
  return false;
}

UnsavedRollAnswer draw_unsaved_roll_question(const RollSession& roll, const UnsavedRollLeave& leave) {
  bool retry = false, anyway = false, cancel = false;
  bool window_open = true;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // ImGui shows the title up to the ## and makes the window's ID from the whole string.
  const std::string title = leave.title + "##unsaved_roll";
  if (ImGui::Begin(
          title.c_str(), &window_open,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    const bool escape = ui::hold_keyboard();
    constexpr float width = 360.0f;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    // An empty item as wide as the wrapped text keeps the auto-sized window from shrinking below
    // that width.
    ImGui::Dummy(ImVec2(width, 0));
    ui::text(unsaved_roll_sentence(roll, leave.leaving));
    if (leave.failed_retries > 0) red_text(still_not_saved_sentence(leave.failed_retries));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    retry = ui::button("Try again");
    ImGui::SameLine();
    anyway = ui::button(leave.anyway.c_str());
    ImGui::SameLine();
    cancel = ui::button("Cancel") || escape;
  }
  // ImGui wants End after each Begin, even one that returned false.
  ImGui::End();
  if (retry) return UnsavedRollAnswer::retry;
  if (anyway) return UnsavedRollAnswer::anyway;
  if (cancel || !window_open) return UnsavedRollAnswer::cancel;
  return UnsavedRollAnswer::none;
}

}  // namespace ostrel::gui
