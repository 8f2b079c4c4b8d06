/*
 * Shows the auto-rotate controls and the detection stored for the first selected frame, saving the
 * roll when a control changes it. Re-running only erases stored results; the detection itself does
 * not happen here. `saved` is written only when a control acts, so otherwise the caller's value
 * stands.
 */
#include "gui/processing/orientation_section.h"

#include "gui/frame_view/frame_grid.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

std::optional<std::string> orientation_line(const RollSession& roll) {
  if (roll.selected.empty()) return std::nullopt;
  // Only the first selected frame is looked up; if it has no detection, the result is none even
  // when another selected frame has one. A confidence of 0.87 with no turn suggested reads
  // "Orientation: upright (87%)".
  const uint32_t frame = *roll.selected.begin();
  const auto detection = roll.orientation_results.find(frame);
  if (detection == roll.orientation_results.end()) return std::nullopt;
  const float percent = detection->second.confidence * 100.0f;
  const uint8_t turn = suggested_turn(roll, frame);
  if (turn == 0) return fmt::format("Orientation: upright ({:.0f}%)", percent);
  return fmt::format("Suggested: {} ({:.0f}%)", suggested_turn_words(turn), percent);
}

Result<void> rerun_orientation_detection(RollSession& roll) {
  for (const uint32_t n : roll.selected) {
    roll.orientation_results.erase(n);
    roll.orientation_crop_hashes.erase(n);
    roll.turned_by_hand.erase(n);
    // The render inputs go too, because the grid would otherwise have no reason to render the
    // frame again and so detect it. No undo step is recorded here.
    grid_work(roll).last_render_inputs.erase(n);
  }
  return save_roll_session(roll);
}

void draw_orientation_section(RollSession& roll, Result<void>& saved, bool model_built_in) {
  strong_text("Auto-rotate");
  if (model_built_in) {
    if (ui::checkbox(auto_rotate_label, roll.auto_rotate)) saved = save_roll_session(roll);
  } else {
    // The roll's switch stays as stored; it shows ticked only where it can act.
    bool shown = false;
    ui::checkbox(auto_rotate_label, shown, false, no_orientation_model_text);
  }
  ImGui::Dummy(ImVec2(0, 4));
  const bool selection = !roll.selected.empty();
  if (ui::button(rerun_detection_label, ImVec2(0, 0), selection && model_built_in,
                 model_built_in ? rerun_detection_hover : no_orientation_model_text))
    saved = rerun_orientation_detection(roll);
  if (!model_built_in) ui::text_wrapped(no_orientation_model_text);
  else if (!selection) ui::text(rerun_detection_hint);
  // A detection the record kept from a build with the model can still be applied.
  if (const std::optional<std::string> line = orientation_line(roll)) {
    ui::text(*line);
    const uint32_t frame = *roll.selected.begin();
    if (suggested_turn(roll, frame) != 0 && ui::button(apply_suggestion_label))
      saved = apply_suggested_turn(roll, frame);
  }
}

}  // namespace ostrel::gui
