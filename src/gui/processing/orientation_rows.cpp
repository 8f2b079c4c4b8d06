/*
 * Draws the turn, mirror, Invert and Reset controls and applies a press at once, returning the
 * result of the change to the caller. Turns and mirrors go straight to the steps for the selected
 * frames. Invert goes through set_roll_invert, which clears colour work across the whole roll,
 * while Reset works on the focused frame or on the caller's targets.
 */
#include "gui/processing/orientation_rows.h"

#include "gui/roll/frame_edits_steps.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_reset_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <variant>

namespace ostrel::gui {

Result<void> set_roll_invert(RollSession& roll, bool invert) {
  // The snapshot must come before the first change, or undo would bring back a roll already
  // stripped of its colour edits.
  push_undo_snapshot_now(roll, EditKind::Conversion, false);
  roll.invert = invert;
  roll.frame_corrections.clear();
  roll.colour_edited.clear();
  // The remaining operations keep their order: a turn, a colour edit and a horizontal flip become
  // the turn and the flip.
  for (auto& [frame, ops] : roll.frame_ops) {
    std::erase_if(ops, [](const FrameOp& op) {
      return !std::holds_alternative<TurnEdit>(op.set) && !std::holds_alternative<FlipHEdit>(op.set) &&
             !std::holds_alternative<FlipVEdit>(op.set);
    });
  }
  // The roll view measures and levels afresh.
  level_roll_afresh_and_follow(roll);
  // Set after the levelling call and before the save, so the identity grade is what gets stored.
  roll.roll_levels = identity_levels();
  roll.roll_correction = Correction{};
  return save_roll_session(roll);
}

std::string reset_description(bool frames_selected, size_t target_count) {
  return frames_selected ? fmt::format("the {} selected frames", target_count)
                         : std::string("every frame on the roll and the Scan strip");
}

Result<void> draw_turn_mirror_row(bool enabled, RollSession& roll) {
  Result<void> done;
  // The sign gives the direction, -1 anticlockwise and 1 clockwise; for the flips below, 1 is
  // horizontal and 0 vertical.
  if (ui::button("\u21ba", ImVec2(0, 0), enabled, rotate_left_tooltip)) done = rotate_selected_frames(roll, -1);
  ImGui::SameLine();
  if (ui::button("\u21bb", ImVec2(0, 0), enabled, rotate_right_tooltip)) done = rotate_selected_frames(roll, 1);
  ImGui::SameLine();
  if (ui::button("Flip \u2194", ImVec2(0, 0), enabled, flip_h_tooltip)) done = flip_selected_frames(roll, 1);
  ImGui::SameLine();
  if (ui::button("Flip \u2195", ImVec2(0, 0), enabled, flip_v_tooltip)) done = flip_selected_frames(roll, 0);
  return done;
}

Result<void> draw_invert_reset_row(RollSession& roll, bool focused_only, std::optional<uint32_t> focused_frame,
                                   bool frames_selected, const std::vector<uint32_t>& targets) {
  Result<void> done;
  // The checkbox edits a copy, so roll.invert still holds the old value when set_roll_invert takes
  // its undo snapshot.
  bool invert = roll.invert;
  if (ImGui::Checkbox("Invert", &invert)) done = set_roll_invert(roll, invert);
  ui::record_item("Invert", true);
  // Reads the roll again, so Reset disappears in the same window frame in which Invert is switched
  // off.
  if (!roll.invert) return done;
  ImGui::SameLine(0, 12);
  if (focused_only) {
    if (ui::button("Reset", ImVec2(0, 0), true, reset_focused_tooltip) && focused_frame)
      done = reset_frame_edits(roll, {*focused_frame}, false);
    return done;
  }
  const std::string hover = fmt::format("Back to the roll's calibration with no correction for {}",
                                        reset_description(frames_selected, targets.size()));
  // The last argument is true only when no frames are selected, the case the hover text describes
  // as every frame.
  if (ui::button("Reset", ImVec2(0, 0), !targets.empty(), hover.c_str()))
    done = reset_frame_edits(roll, targets, !frames_selected);
  return done;
}

}  // namespace ostrel::gui
