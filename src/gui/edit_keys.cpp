#include "gui/edit_keys.h"

#include "gui/edit_icons.h"
#include "gui/frame_orientation.h"
#include "gui/undo_history.h"

#include <fmt/format.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ostrel::gui {
namespace {

// A failed save is logged by the writer and the edit stays in memory; the
// status line says so too.
void report(AppState& state, const Result<void>& saved) {
  if (!saved.ok()) state.status_message = fmt::format("The roll's changes could not be saved: {}", saved.error());
}

}  // namespace

void handle_edit_keys(AppState& state, RollSession* roll) {
  if (roll == nullptr) return;
  if (state.main_tab != MainTab::Processing && state.main_tab != MainTab::Export) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl || io.WantTextInput) return;
  const bool shift = io.KeyShift;
  if (ImGui::IsKeyPressed(GLFW_KEY_Z, false)) report(state, shift ? redo_edit(*roll) : undo_edit(*roll));
  else if (ImGui::IsKeyPressed(GLFW_KEY_Y, false)) report(state, redo_edit(*roll));
  else if (ImGui::IsKeyPressed(GLFW_KEY_R, false)) report(state, rotate_selected_frames(*roll, shift ? -1 : 1));
  else if (ImGui::IsKeyPressed(GLFW_KEY_E, false)) report(state, flip_selected_frames(*roll, shift ? 0 : 1));
}

void draw_undo_redo_row(AppState& state, RollSession& roll) {
  const UndoSnapshot now = capture_edit_snapshot(roll);
  if (draw_icon_button("##undo", edit_icon_code(icon_undo), undo_available(roll, now), undo_tooltip))
    report(state, undo_edit(roll));
  ImGui::SameLine();
  if (draw_icon_button("##redo", edit_icon_code(icon_redo), redo_available(roll, now), redo_tooltip))
    report(state, redo_edit(roll));
}

}  // namespace ostrel::gui
