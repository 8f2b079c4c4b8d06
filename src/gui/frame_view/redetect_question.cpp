#include "gui/frame_view/redetect_question.h"

#include "gui/roll/frame_redetection.h"
#include "gui/widgets/aspect_label.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

std::string redetect_aspect_name(const RedetectAspect& aspect) {
  if (aspect.aspect_auto) return "Auto: measured from the film";
  return aspect_ratio_label(aspect.ratio_w, aspect.ratio_h);
}

std::string redetect_question_text(const RedetectAspect& aspect) {
  return fmt::format(
      "Re-detect every frame's position on this scan, at the Aspect chosen above ({})? This replaces the current "
      "frame layout.",
      redetect_aspect_name(aspect));
}

void draw_redetect_buttons(RedetectAnswer& answer) {
  if (ui::button("Re-run detection")) answer.confirm = true;
  ImGui::SameLine();
  if (ui::button("Cancel")) answer.cancel = true;
}

void draw_redetect_question(const RedetectAspect& aspect, RedetectAnswer& answer) {
  constexpr float width = 360.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::Dummy(ImVec2(width, 0));
  ui::text(redetect_question_text(aspect));
  ImGui::Dummy(ImVec2(0, 4));
  ui::text("Your per-frame edits (levels, rotation, name, dust) are kept where frames still line up.");
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8));
  draw_redetect_buttons(answer);
}

bool ask_redetect_question(bool& dialog_open, const RedetectAspect& aspect) {
  if (!dialog_open) return false;
  bool window_open = true;
  RedetectAnswer answer;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(
          redetect_title, &window_open,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    draw_redetect_question(aspect, answer);
  }
  ImGui::End();
  if (answer.confirm || answer.cancel || !window_open) dialog_open = false;
  return answer.confirm;
}

void start_confirmed_redetection(RollSession& roll, const RepaintHandle& repaint) {
  roll.redetect_asked = true;
  roll.redetect_note.reset();
  // The found frames replace the list; numbers and edits follow the
  // nearest old frame.
  roll.redetect_replace = true;
  roll.redetect_keep_fixed = false;
  // Every frame's position is looked for again, the deleted frames' too:
  // that is how frames deleted in an earlier session come back. The list is
  // written empty with the frames found.
  roll.session.deleted_frames.clear();
  start_frame_redetection(roll, repaint, true);
}

}  // namespace ostrel::gui
