/*
 * Turns key presses and the undo and redo buttons into edits of the open roll. handle_edit_keys
 * passes a chain of refusals (no roll, another tab, a text field that wants the keys) before it
 * looks at a key, and draw_undo_redo_row offers the same undo and redo by mouse. Each edit hands
 * its save result to report, which touches the status line only on failure.
 */
#include "gui/edit_keys.h"

#include "gui/edit_icons.h"
#include "gui/frame_edits_removal.h"
#include "gui/frame_orientation.h"
#include "gui/undo_history.h"

#include <fmt/format.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <optional>
#include <vector>

namespace ostrel::gui {
namespace {

// A failed save is logged by the writer and the edit stays in memory; the
// status line says so too.
void report(AppState& state, const Result<void>& saved) {
  if (!saved.ok()) state.status_message = fmt::format("The roll's changes could not be saved: {}", saved.error());
}

// The frame the inspector shows: the opened frame, else the only selected
// frame.
std::optional<uint32_t> inspected_frame(const RollSession& roll) {
  if (roll.opened_frame) return roll.opened_frame;
  if (roll.selected.size() == 1) return *roll.selected.begin();
  return std::nullopt;
}

}  // namespace

void handle_edit_keys(AppState& state, RollSession* roll) {
  if (roll == nullptr) return;
  if (state.main_tab != MainTab::Processing && state.main_tab != MainTab::Export) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput) return;
  if (!io.KeyCtrl) {
    if (state.main_tab == MainTab::Processing && !roll->inspector_row_selection.empty() &&
        (ImGui::IsKeyPressed(GLFW_KEY_DELETE, false) || ImGui::IsKeyPressed(GLFW_KEY_BACKSPACE, false))) {
      if (const std::optional<uint32_t> frame = inspected_frame(*roll)) {
        // A copy, so that the removal is not handed a list inside the roll it is changing.
        const std::vector<InspectorRow> rows = roll->inspector_row_selection;
        report(state, remove_frame_edits(*roll, *frame, rows));
      }
    }
    return;
  }
  const bool shift = io.KeyShift;
  // One chain, so a frame runs at most one edit; `false` turns key repeat off, so a held key acts
  // once. Shift reverses Z and R, and gives E its other flip.
  if (ImGui::IsKeyPressed(GLFW_KEY_Z, false)) report(state, shift ? redo_edit(*roll) : undo_edit(*roll));
  else if (ImGui::IsKeyPressed(GLFW_KEY_Y, false)) report(state, redo_edit(*roll));
  else if (ImGui::IsKeyPressed(GLFW_KEY_R, false)) report(state, rotate_selected_frames(*roll, shift ? -1 : 1));
  else if (ImGui::IsKeyPressed(GLFW_KEY_E, false)) report(state, flip_selected_frames(*roll, shift ? 0 : 1));
}

void draw_undo_redo_row(AppState& state, RollSession& roll) {
  // Both buttons are judged against this one snapshot, taken before either can act.
  const UndoSnapshot now = capture_edit_snapshot(roll);
  if (draw_icon_button("##undo", edit_icon_code(icon_undo), undo_available(roll, now), undo_tooltip))
    report(state, undo_edit(roll));
  ImGui::SameLine();
  if (draw_icon_button("##redo", edit_icon_code(icon_redo), redo_available(roll, now), redo_tooltip))
    report(state, redo_edit(roll));
}

}  // namespace ostrel::gui
