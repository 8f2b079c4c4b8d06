#include "gui/frame_view/redetect_question.h"

#include "gui/roll/detection_result.h"
#include "gui/roll/frame_redetection.h"
#include "gui/widgets/aspect_label.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "roll_model/detected_frames.h"
#include "roll_model/frame_list_replace.h"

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

RedetectOutlook redetect_outlook(RollSession& roll, const RedetectAspect& aspect, const RepaintHandle& repaint) {
  look_for_frames_at(roll, aspect.aspect_auto, aspect.ratio_w, aspect.ratio_h, repaint);
  RedetectOutlook outlook;
  const DetectionLook& look = *roll.detection_look;
  if (look.error) outlook.unknown = look.error;
  else if (!look.found) outlook.looking = true;
  if (!look.found) return outlook;
  // The frames a re-run would take, as it takes them: at the roll's own
  // aspect without those where deleted frames were (a deleted frame's
  // place is its own frame length around its centre).
  std::vector<pipeline::FrameSpan> taken = *look.found;
  drop_deleted_frames(taken, roll.session.deleted_frames, roll.frame_length_px);
  if (look.aspect_changes) {
    outlook.coming_back = look.found->size() - taken.size();
    taken = *look.found;
  } else {
    outlook.staying_deleted = roll.session.deleted_frames.size();
  }
  outlook.losing_edits = frames_losing_edits(roll, taken, look.frame_length);
  return outlook;
}

std::string redetect_edits_text(const RedetectOutlook& outlook) {
  if (outlook.looking) return "Looking for the frames at this Aspect, to tell whose edits a re-run would delete…";
  if (outlook.unknown)
    return fmt::format(
        "Which edits a re-run deletes is not known ({}): the per-frame edits (levels, rotation, name, dust) of every "
        "frame that does not line up with a new one are deleted, and this cannot be undone.",
        *outlook.unknown);
  const size_t n = outlook.losing_edits.size();
  if (n == 0) return "Your per-frame edits (levels, rotation, name, dust) are kept: every edited frame lines up.";
  return fmt::format(
      "The per-frame edits (levels, rotation, name, dust) of {} frame{} will be deleted: {} not line up with a frame "
      "found at this Aspect. This cannot be undone.",
      n, n == 1 ? "" : "s", n == 1 ? "it does" : "they do");
}

std::optional<std::string> redetect_deleted_text(const RedetectOutlook& outlook) {
  if (outlook.looking || outlook.unknown) return std::nullopt;
  if (const size_t n = outlook.coming_back; n != 0)
    return fmt::format(
        "{} frame{} found where you deleted frames {} back into the roll: at another Aspect every frame is looked "
        "for again.",
        n, n == 1 ? "" : "s", n == 1 ? "comes" : "come");
  if (const size_t n = outlook.staying_deleted; n != 0)
    return fmt::format("The {} you deleted {} deleted: only another Aspect looks for {} again.",
                       n == 1 ? std::string("frame") : fmt::format("{} frames", n), n == 1 ? "stays" : "stay",
                       n == 1 ? "it" : "them");
  return std::nullopt;
}

void draw_redetect_buttons(RedetectAnswer& answer, bool looking) {
  if (ui::button("Re-run detection", ImVec2(0, 0), !looking,
                 looking ? "Waits until the frames have been looked for at this Aspect" : nullptr))
    answer.confirm = true;
  ImGui::SameLine();
  if (ui::button("Cancel")) answer.cancel = true;
}

void draw_redetect_question(const RedetectAspect& aspect, const RedetectOutlook& outlook, RedetectAnswer& answer) {
  constexpr float width = 360.0f;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::Dummy(ImVec2(width, 0));
  ui::text(redetect_question_text(aspect));
  ImGui::Dummy(ImVec2(0, 4));
  ui::text(redetect_edits_text(outlook));
  if (const std::optional<std::string> deleted = redetect_deleted_text(outlook)) {
    ImGui::Dummy(ImVec2(0, 4));
    ui::text(*deleted);
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8));
  draw_redetect_buttons(answer, outlook.looking);
}

bool ask_redetect_question(bool& dialog_open, const RedetectAspect& aspect, const RedetectOutlook& outlook) {
  if (!dialog_open) return false;
  bool window_open = true;
  RedetectAnswer answer;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(
          redetect_title, &window_open,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    if (ui::hold_keyboard()) answer.cancel = true;
    draw_redetect_question(aspect, outlook, answer);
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
  // The frames the user deleted stay deleted: the found frames where they
  // were are left out. Only a new aspect empties their list: a chosen one
  // the roll has taken by now, an automatic one once the run measures
  // another ratio.
  // At a chosen aspect the look found the frames already: the re-run takes
  // them, just those the question counted on. An automatic aspect, which
  // the run settles as it finds them, is looked for again.
  if (const DetectionLook* look = roll.detection_look ? &*roll.detection_look : nullptr;
      look != nullptr && look->found && !look->aspect_auto && look->frame_length == roll.frame_length_px) {
    pipeline::FrameDetectResult found;
    found.frames = *look->found;
    found.frontier = look->frontier;
    roll.detection_look.reset();
    apply_detection_result(roll, std::move(found), repaint);
    return;
  }
  start_frame_redetection(roll, repaint, true);
}

}  // namespace ostrel::gui
