#include "gui/app/edit_keys.h"

#include "gui/app/app_state.h"
#include "gui/app/keyboard_shortcuts.h"
#include "gui/app/state_parts.h"
#include "gui/frame_view/frame_navigation.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/library/transfer_dialog.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_edits_removal_steps.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_controls.h"
#include "gui/widgets/keyboard_hold.h"

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <optional>
#include <vector>

namespace ostrel::gui {

// A failed save is logged by the writer, kept on the roll for the frame
// view, and said on the status line too.
namespace {

// The frame the inspector shows: the opened frame, else the only selected
// frame.
std::optional<uint32_t> inspected_frame(const RollSession& roll) {
  if (roll.opened_frame) return roll.opened_frame;
  if (roll.selected.size() == 1) return *roll.selected.begin();
  return std::nullopt;
}

}  // namespace

// A failed save is logged by the writer, the edit stays in memory and the
// roll keeps the error, which the frame view shows until a save succeeds:
// the keys need not look at what the edits return.
void handle_edit_keys(AppState& state, RollSession* roll) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool ctrl = io.KeyCtrl;
  const bool shift = io.KeyShift;
  // One action per press, but a held correction key repeats.
  const auto pressed = [](int key) { return ImGui::IsKeyPressed(key, false); };
  const auto typed = [](int key) { return ImGui::IsKeyPressed(key, true); };

  // These act in every frame, even while a text field takes the typing.
  if (ctrl && pressed(GLFW_KEY_B)) state.history.open = !state.history.open;
  if (ctrl && pressed(GLFW_KEY_SLASH)) state.about.open = !state.about.open;
  // The Library dialog never opens over another dialog or a question, even
  // while a field of one is typed into; a field of the main window, or the
  // About window, leaves it free.
  if (ctrl && pressed(GLFW_KEY_I) && ui::keys_with_main_window())
    open_library_transfer_dialog(library_transfer_parts(state));

  // A text field, a dialog, a menu or a question holds the keys: none acts
  // on the roll behind it.
  if (roll == nullptr || io.WantTextInput || !ui::keys_with_main_window()) return;
  const bool editing_tab = state.main_tab == MainTab::Processing || state.main_tab == MainTab::Export;

  // With the Profiles window open, Delete belongs to its profiles.
  if (!ctrl && !state.processing.profiles_open && (pressed(GLFW_KEY_DELETE) || pressed(GLFW_KEY_BACKSPACE))) {
    // While the History holds the focus the key is its rows', and never
    // takes whole frames; elsewhere it removes the selected frames, which
    // Undo brings back.
    if (state.processing.history_focused && state.main_tab == MainTab::Processing) {
      if (const std::optional<uint32_t> frame = inspected_frame(*roll);
          frame && !roll->inspector_row_selection.empty()) {
        const std::vector<InspectorRow> rows = roll->inspector_row_selection;
        (void)remove_frame_edits_and_save(*roll, *frame, rows);
      }
    } else if (!roll->selected.empty()) {
      (void)delete_selected_frames(*roll);
    }
  }

  if (ctrl && !shift && pressed(GLFW_KEY_A)) {
    roll->selected.clear();
    for (const pipeline::FrameSpan& f : roll->frames) roll->selected.insert(f.number);
  }

  if (ctrl && editing_tab) {
    if (pressed(GLFW_KEY_R)) (void)rotate_selected_frames(*roll, shift ? -1 : 1);
    if (pressed(GLFW_KEY_E)) (void)flip_selected_frames(*roll, shift ? 0 : 1);
    take_undo_keys(*roll, shift);
  }
  // A removal made on the Scan tab is taken back where it was made.
  if (ctrl && state.main_tab == MainTab::Scan) take_frame_undo_keys(*roll, shift);

  // An Escape that the About window holds is its own.
  if (pressed(GLFW_KEY_ESCAPE) && ui::keys_with_main_window(true))
    escape_step(*roll, state.main_tab, state.queued_actions);

  if (ctrl) {
    // On the Scan tab the strip lies as scanned: Left and Right only.
    if (typed(GLFW_KEY_LEFT)) (void)shift_frame_window(*roll, -1, 0, editing_tab);
    if (typed(GLFW_KEY_RIGHT)) (void)shift_frame_window(*roll, 1, 0, editing_tab);
    if (editing_tab && typed(GLFW_KEY_UP)) (void)shift_frame_window(*roll, 0, -1, true);
    if (editing_tab && typed(GLFW_KEY_DOWN)) (void)shift_frame_window(*roll, 0, 1, true);
  } else if (state.main_tab == MainTab::Scan) {
    if (typed(GLFW_KEY_LEFT)) step_to_adjacent_frame(*roll, -1, shift);
    if (typed(GLFW_KEY_RIGHT)) step_to_adjacent_frame(*roll, 1, shift);
    // F fits the strip as its fit button does, on the next drawn frame.
    if (pressed(GLFW_KEY_F) && frame_work(*roll).viewer) frame_work(*roll).viewer->fit_pending = true;
  } else if (roll->opened_frame) {
    if (typed(GLFW_KEY_LEFT)) open_adjacent_frame(*roll, -1);
    if (typed(GLFW_KEY_RIGHT)) open_adjacent_frame(*roll, 1);
    if (editing_tab && pressed(GLFW_KEY_F)) {
      roll->focus_zoom = 1.0f;
      roll->focus_pan = {};
    }
  } else {
    if (typed(GLFW_KEY_LEFT)) step_selection_in_grid(*roll, -1, 0, shift);
    if (typed(GLFW_KEY_RIGHT)) step_selection_in_grid(*roll, 1, 0, shift);
    if (typed(GLFW_KEY_UP)) step_selection_in_grid(*roll, 0, -1, shift);
    if (typed(GLFW_KEY_DOWN)) step_selection_in_grid(*roll, 0, 1, shift);
    if (pressed(GLFW_KEY_ENTER) || pressed(GLFW_KEY_KP_ENTER)) {
      if (roll->last_clicked) open_frame(*roll, *roll->last_clicked);
      else if (roll->selected.size() == 1) open_frame(*roll, *roll->selected.begin());
    }
  }

  if (!ctrl && state.main_tab == MainTab::Processing && !roll->selected.empty()) {
    CorrectionKeys keys;
    keys.denser = typed(GLFW_KEY_D);
    keys.lighter = typed(GLFW_KEY_L);
    keys.cyan = typed(GLFW_KEY_C);
    keys.red = typed(GLFW_KEY_R);
    keys.magenta = typed(GLFW_KEY_M);
    keys.green = typed(GLFW_KEY_G);
    keys.yellow = typed(GLFW_KEY_Y);
    keys.blue = typed(GLFW_KEY_B);
    keys.harder = typed(GLFW_KEY_H);
    keys.softer = typed(GLFW_KEY_S);
    keys.clear = typed(GLFW_KEY_0);
    keys.shift = shift;
    // The neutral pick is the Processing tab's, as its button is.
    if (pressed(GLFW_KEY_N)) roll->neutral_pick = !roll->neutral_pick;
    const Correction shown = finetune_correction(*roll);
    const Correction corrected = corrected_by_keys(shown, keys);
    if (!(corrected == shown)) (void)apply_finetune_correction(*roll, corrected);
  }
}

}  // namespace ostrel::gui
