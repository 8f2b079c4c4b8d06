#include "gui/roll/undo_controls.h"

#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/edit_icons.h"

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ostrel::gui {

// A failed save is logged by the writer and kept on the roll, which the
// frame view shows: neither the buttons nor the keys look at the result.
void draw_undo_redo_row(RollSession& roll) {
  const UndoSnapshot now = capture_edit_snapshot(roll);
  if (draw_icon_button("##undo", edit_icon_code(icon_undo), undo_available(roll, now), undo_tooltip))
    (void)undo_edit_and_save(roll);
  ImGui::SameLine();
  if (draw_icon_button("##redo", edit_icon_code(icon_redo), redo_available(roll, now), redo_tooltip))
    (void)redo_edit_and_save(roll);
}

void take_undo_keys(RollSession& roll, bool shift) {
  const auto pressed = [](int key) { return ImGui::IsKeyPressed(key, false); };
  if (pressed(GLFW_KEY_Z) && !shift) (void)undo_edit_and_save(roll);
  else if (pressed(GLFW_KEY_Z) || pressed(GLFW_KEY_Y)) (void)redo_edit_and_save(roll);
}

void take_frame_undo_keys(RollSession& roll, bool shift) {
  const auto pressed = [](int key) { return ImGui::IsKeyPressed(key, false); };
  const bool undo = pressed(GLFW_KEY_Z) && !shift;
  const bool redo = !undo && (pressed(GLFW_KEY_Z) || pressed(GLFW_KEY_Y));
  if (!undo && !redo) return;
  const UndoSnapshot now = capture_edit_snapshot(roll);
  if (undo && undo_changes_frames(roll, now)) (void)undo_edit_and_save(roll);
  else if (redo && redo_changes_frames(roll, now)) (void)redo_edit_and_save(roll);
}

}  // namespace ostrel::gui
