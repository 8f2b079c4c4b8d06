#include "gui/app/key_holder.h"

#include "gui/app/app_state.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace ostrel::gui {
namespace {

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

// The calibration's windows and the film type question stand in the Scan
// pane: on the other tabs they wait unseen, and hold nothing.
KeyHolder scan_pane_holder(const AppState& state) {
  if (state.main_tab != MainTab::Scan) return KeyHolder::none;
  const ScannerTasksState& tasks = state.scanner_tasks;
  if (tasks.ambiguous_base) return KeyHolder::film_type_question;
  if (tasks.flat_field_dialog || tasks.rotation_dialog || !tasks.calibration_notices.empty())
    return KeyHolder::calibration;
  return KeyHolder::none;
}

}  // namespace

namespace {

// The topmost window holding the keys, a field typed into aside.
KeyHolder window_holder_now(const AppState& state) {
  // The modal windows stand over every other window and dim them.
  if (state.library_windows.dialog) return KeyHolder::library_dialog;
  const HistoryState& history = state.history;
  if (history.pending_trim || history.trim_job || history.trim_outcome) return KeyHolder::trim;
  if (state.library_windows.transfer) return KeyHolder::transfer_dialog;
  if (ImGui::GetTopMostPopupModal() != nullptr) return KeyHolder::modal;
  if (state.quit.dialog_open) return KeyHolder::quit_question;
  if (state.unsaved_leave) return KeyHolder::leave_question;
  if (const KeyHolder pane = scan_pane_holder(state); pane != KeyHolder::none) return pane;
  if (state.processing.redetect_dialog_open) return KeyHolder::redetect_question;
  if (state.about.open) return KeyHolder::about;
  if (history.open && history.pending_roll_delete) return KeyHolder::card_question;
  return KeyHolder::none;
}

// Windows the Library dialog may open over: the About window is no
// question, and the dialog itself takes Ctrl+I as nothing.
bool lets_library_dialog_open(KeyHolder holder) {
  return holder == KeyHolder::none || holder == KeyHolder::text_field || holder == KeyHolder::about ||
         holder == KeyHolder::transfer_dialog;
}

}  // namespace

KeyHolder key_holder_now(const AppState& state) {
  if (ImGui::GetIO().WantTextInput) return KeyHolder::text_field;
  return window_holder_now(state);
}

KeyHolder frame_key_holder(AppState& state) {
  const int frame = ImGui::GetFrameCount();
  if (state.key_holder_frame != frame) {
    state.key_holder = key_holder_now(state);
    state.key_holder_frame = frame;
  }
  return state.key_holder;
}

void take_frame_keys(AppState& state) {
  const KeyHolder holder = frame_key_holder(state);
  if (!escape_pressed()) return;
  // Escape is each question's Cancel; a window without one keeps it.
  switch (holder) {
    case KeyHolder::quit_question: state.quit.dialog_open = false; break;
    case KeyHolder::leave_question: state.unsaved_leave.reset(); break;
    case KeyHolder::film_type_question: state.scanner_tasks.ambiguous_base.reset(); break;
    case KeyHolder::calibration:
      // Only the flat field's dialog has a Cancel; the rotation's offers to
      // skip a step and the notice asks for the film, which Escape is not.
      state.scanner_tasks.flat_field_dialog.reset();
      break;
    case KeyHolder::redetect_question: state.processing.redetect_dialog_open = false; break;
    case KeyHolder::card_question: state.history.pending_roll_delete.reset(); break;
    default: break;
  }
}

bool escape_for(AppState& state, KeyHolder holder) { return frame_key_holder(state) == holder && escape_pressed(); }

bool library_dialog_key_free(AppState& state) {
  return lets_library_dialog_open(frame_key_holder(state)) && lets_library_dialog_open(window_holder_now(state));
}

bool roll_keys_free(AppState& state) {
  const auto free = [](KeyHolder h) { return h == KeyHolder::none || h == KeyHolder::about; };
  return free(frame_key_holder(state)) && free(key_holder_now(state));
}

}  // namespace ostrel::gui
