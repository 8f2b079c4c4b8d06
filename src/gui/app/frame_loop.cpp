#include "gui/app/frame_loop.h"

#include "base/switches.h"
#include "gui/app/about_step.h"
#include "gui/app/dust_preflight_step.h"
#include "gui/app/edit_keys.h"
#include "gui/app/keyboard_shortcuts.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/library_transfer_step.h"
#include "gui/app/main_tabs.h"
#include "gui/app/notices.h"
#include "gui/app/quit_question.h"
#include "gui/app/roll_action_queue.h"
#include "gui/app/roll_upkeep.h"
#include "gui/app/side_panel.h"
#include "gui/app/state_parts.h"
#include "gui/app/trim_steps.h"
#include "gui/app/unsaved_roll_step.h"
#include "gui/app/welcome_view.h"
#include "gui/consent/log_consent.h"
#include "gui/export/export_start.h"
#include "gui/focus/focus_view.h"
#include "gui/focus/focus_work.h"
#include "gui/focus/heal_memory.h"
#include "gui/frame_view/focus_canvas.h"
#include "gui/frame_view/frame_grid.h"
#include "gui/frame_view/frame_grid_view.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/redetect_question.h"
#include "gui/frame_view/roll_caption.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/history/history_panel.h"
#include "gui/library/roll_preview_strip.h"
#include "gui/library/transfer_dialog_view.h"
#include "gui/previews/listed_rolls.h"
#include "gui/previews/roll_previews.h"
#include "gui/processing/profile_windows.h"
#include "gui/roll/frame_redetection.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/recovery_lines.h"
#include "gui/roll/roll_calibration.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/scan/pane/aspect_rows.h"
#include "gui/scan/pane/film_rows.h"
#include "gui/scan/pane/scan_options.h"
#include "gui/scan/pane/scan_pane.h"
#include "gui/scan/run/live_scan_view.h"
#include "gui/scan/run/memory_watch.h"
#include "gui/scan/run/scan_card_view.h"
#include "gui/scan/run/scan_end.h"
#include "gui/update/update_check.h"
#include "gui/update/update_notice.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"
#include "gui/widgets/view_region.h"
#include "roll_model/undo_history.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

// The Processing and Export tabs of a roll without frames say only that
// the frames are still to come: neither a grid nor the strip stands there.
bool roll_without_frames_shown(const AppState& state, const RollSession& roll) {
  return state.main_tab != MainTab::Scan && !roll.opened_frame && roll.frames.empty();
}

// A scan still writes into the roll.
bool roll_being_scanned(const AppState& state, const RollSession& roll) {
  return std::any_of(state.running.scans.begin(), state.running.scans.end(),
                     [&](const ScanSlot& s) { return s.roll_id == roll.id && !s.finished_at; });
}

// Frames are still to come while a scan writes into the roll or a detection
// of it runs or is due; else the roll's frames were deleted, which undo
// (while the roll stays open) or a re-run brings back, or none was found.
std::string no_frames_line(const AppState& state, const RollSession& roll) {
  if (roll_being_scanned(state, roll) || roll.detection_job || roll.frame_detection_running->load() ||
      roll.final_detection_due || roll.redetect_replace || roll.redetect_keep_fixed)
    return std::string(no_frames_text);
  const bool deleted = !roll.session.deleted_frames.empty();
  return roll_without_frames_text(deleted, deleted && undo_changes_frames(roll, capture_edit_snapshot(roll)),
                                  !roll.session.scan.compacted);
}

// A roll that holds not one column and that no scan writes into any more:
// its scan ended (or was killed) before its first strip, and no frame will
// come. On every tab it says so and offers to delete it.
bool roll_without_picture_shown(const AppState& state, const RollSession& roll) {
  if (roll.opened_frame || !roll.frames.empty() || roll.roll_length->load() != 0) return false;
  return !roll_being_scanned(state, roll);
}

// The line and the button of a roll without a picture: the button asks,
// on the roll's card in the Scan History, whether to delete it for good.
void draw_roll_without_picture(AppState& state, const RollSession& roll) {
  ui::text_wrapped(no_picture_text);
  if (ui::button(delete_empty_roll_label)) {
    state.history.open = true;
    state.history.pending_roll_delete = roll.folder;
  }
}

// The scan history panel slides in and out over a fifth of a second. Once
// it has come or gone the strip is fitted again, as F fits it, into the
// part of the view the panel now leaves clear: no frame lies under it.
float advance_history_slide(AppState& state, RollSession* roll) {
  const float target = state.history.open ? 1.0f : 0.0f;
  const float step = ImGui::GetIO().DeltaTime * 5.0f;
  float& slide = state.history.slide;
  if (slide != target) {
    slide = slide < target ? std::min(target, slide + step) : std::max(target, slide - step);
    if (slide != target) state.repaint.after(std::chrono::milliseconds(16));
    else if (roll != nullptr && frame_work(*roll).viewer) frame_work(*roll).viewer->fit_pending = true;
  }
  return slide;
}

// The re-detection question over the current roll: the frames are found
// at the Aspect the pane shows, so the question names it, looks for them
// there first to say whose edits would go, and a confirmed run hands the
// Aspect to the roll first.
void run_redetect_question(AppState& state, RollSession* roll) {
  const RedetectAspect aspect{state.scan_pane.new_roll_aspect_auto, state.scan_pane.new_roll_aspect.width,
                              state.scan_pane.new_roll_aspect.height};
  if (!state.processing.redetect_dialog_open) {
    // A look lasts while its question is asked.
    if (roll != nullptr) roll->detection_look.reset();
    for (RollSession& other : state.rolls) other.detection_look.reset();
    return;
  }
  const RedetectOutlook outlook = roll != nullptr ? redetect_outlook(*roll, aspect, state.repaint) : RedetectOutlook{};
  if (!ask_redetect_question(state.processing.redetect_dialog_open, aspect, outlook)) return;
  // A re-run that cannot start says why, and the roll keeps its aspect.
  if (roll == nullptr) {
    state.messages.status = "No roll is open: there are no frames to find again.";
    return;
  }
  if (std::optional<std::string> refused = redetection_refusal(*roll)) {
    state.messages.status = std::move(refused);
    return;
  }
  (void)give_roll_pane_aspect(state.scan_pane, state.messages.status, *roll);
  start_confirmed_redetection(*roll, state.repaint);
}

// A refused opening's notice shows for a few seconds; a roll that did not
// open keeps its message until the next opening.
void expire_roll_notice(AppState& state) {
  constexpr auto notice_time = std::chrono::seconds(6);
  if (state.messages.notice && state.clock.monotonic &&
      state.clock.monotonic() - state.messages.notice->posted_at > notice_time)
    state.messages.notice.reset();
}

// With the history shown, the notice stands under its header instead.
bool roll_notice_shown(const AppState& state) { return state.messages.notice && state.history.slide <= 0.0f; }

// The recovery's lines, as the notice, stand under the history's header
// while it is shown.
bool recovery_lines_in_view(const AppState& state) {
  return state.history.slide <= 0.0f && recovery_lines_shown(state.listed_recovery.get(), state.messages);
}

// Whether any line stands over the view's content: the recovery's lines,
// the notice, the message, the roll's save or heal failure, or the word that
// it has no frames.
bool view_lines_shown(const AppState& state, const RollSession* roll) {
  if (roll_notice_shown(state) || state.messages.text || recovery_lines_in_view(state)) return true;
  return roll != nullptr && (save_failure_line(*roll) || heal_failure_line(*roll) ||
                             roll_without_frames_shown(state, *roll) || roll_without_picture_shown(state, *roll));
}

void draw_roll_messages(AppState& state) {
  if (recovery_lines_in_view(state)) draw_recovery_lines(state.listed_recovery.get(), state.messages);
  if (roll_notice_shown(state)) {
    ui::text(state.messages.notice->text);
    state.repaint.after(std::chrono::milliseconds(500));
  }
  if (state.messages.text) ui::text(*state.messages.text);
}

// The central area: the frame view of the current roll. It lies under the
// history panel and the side panel. Its lines, the grid and an open frame
// take the room between the panels (`open`); the strip is fitted, and the
// welcome text laid out, in the visible region that the insets keep clear.
// Without a roll it greets the user and lists the keys.
void draw_frame_view_area(AppState& state, RollSession* roll, ImVec2 pos, ImVec2 size, float left_inset,
                          const ViewRegion& open) {
  // The caption goes first, so that the grid below it knows where it ends
  // in this frame; it stands over the view, which is kept behind.
  if (roll != nullptr)
    draw_roll_caption_area(state.running.scans, state.repaint, *roll, open.min, open.max.x - open.min.x);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  // The wheel is the strip's and the focus view's zoom: the view itself
  // never scrolls, or the origin the pan counts from would move under the
  // pointer (its content runs a padding past its foot).
  ImGui::Begin("##frame_view", nullptr, panel_flags | ImGuiWindowFlags_NoScrollWithMouse);
  // The panels stand over the view: it is kept behind every window (ImGui
  // puts a panel that is not brought to the front on focus behind those
  // made before it).
  ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const float indent = open.min.x - pos.x;
  if (indent > 0.0f) ImGui::Indent(indent);
  ImGui::PushTextWrapPos(std::max(indent + padding.x, open.max.x - pos.x - padding.x));
  expire_roll_notice(state);
  if (roll != nullptr && view_lines_shown(state, roll)) {
    // The lines start below the caption, which stands over the view's top
    // and would hide their beginnings.
    const ImVec2 line = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(line.x, std::max(line.y, roll->caption_bottom + caption_grid_gap)));
  }
  draw_roll_messages(state);
  if (roll != nullptr) {
    for (const std::optional<std::string>& failure : {save_failure_line(*roll), heal_failure_line(*roll)}) {
      if (!failure) continue;
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f));
      ui::text(*failure);  // wrapped at the side panel, as pushed above
      ImGui::PopStyleColor();
    }
    drop_missing_open_frame(*roll);
    if (roll_without_picture_shown(state, *roll)) draw_roll_without_picture(state, *roll);
    else if (roll_without_frames_shown(state, *roll)) ui::text(no_frames_line(state, *roll));
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 room(std::max(0.0f, open.max.x - padding.x - at.x), std::max(0.0f, open.max.y - padding.y - at.y));
  // Below the lines, the view's own rectangle and its visible region.
  const ImVec2 view_at(pos.x, at.y);
  const ImVec2 view_size(size.x, std::max(0.0f, pos.y + size.y - at.y));
  const ViewRegion visible = visible_region(view_at, view_size, left_inset, view_right_reserve);
  if (roll == nullptr) {
    const bool scan_running = std::any_of(state.running.scans.begin(), state.running.scans.end(),
                                          [](const ScanSlot& s) { return capture_running(s); });
    const ImVec2 welcome(visible.size().x, std::max(0.0f, visible.size().y - padding.y));
    // A dialog that asks (the calibration's) stands alone in the view: the
    // welcome's texts around it would read as its own, and its edges would
    // cut their lines.
    if (welcome.x > 0.0f && welcome.y > 0.0f && !ui::asking_dialog_shows()) {
      ImGui::SetCursorScreenPos(visible.min);
      ImGui::BeginChild("##welcome", welcome);
      draw_welcome_placeholder(welcome_layout_wide(welcome.x), scan_running, shortcuts_list());
      ImGui::EndChild();
    }
  } else if (!roll_without_frames_shown(state, *roll)) {
    // The caption stands over the view's top: the focus view's picture, the
    // grid's first cells and the fitted strip start below it, so that it
    // covers no corner of a picture.
    const float below_caption = std::max(at.y, roll->caption_bottom + caption_grid_gap);
    const ImVec2 under_caption(room.x, std::max(0.0f, at.y + room.y - below_caption));
    const auto opened = roll->opened_frame
                            ? std::ranges::find(roll->frames, *roll->opened_frame, &pipeline::FrameSpan::number)
                            : roll->frames.end();
    // The Scan tab keeps the strip, which a running scan shows.
    if (opened != roll->frames.end() && state.main_tab != MainTab::Scan) {
      const auto index = static_cast<size_t>(opened - roll->frames.begin());
      take_arrived_tiles(*roll, *state.textures, state.has_gl);
      show_focus_view(focus_canvas(*state.textures, state.paint_arena, state.repaint, *roll, index), *roll, index,
                      ImVec2(at.x, below_caption), under_caption);
    } else if (grid_shown(state.main_tab, *roll)) {
      draw_frame_grid(*state.textures, *roll, ImVec2(at.x, below_caption), under_caption);
    } else {
      // The strip spans the whole view, under the panels too; it is fitted
      // into the visible region below the caption.
      ViewRegion strip_visible = visible;
      strip_visible.min.y = std::min(strip_visible.max.y, std::max(strip_visible.min.y, below_caption));
      draw_roll_tiles(
          StripDrawing{state.textures.get(), state.has_gl, state.paint_arena, state.running.scans, state.repaint},
          *roll, view_at, view_size, strip_visible);
    }
  }
  ImGui::PopTextWrapPos();
  if (indent > 0.0f) ImGui::Unindent(indent);
  ImGui::End();
}

// Only the current roll has a tile viewer: the others drop theirs, and the
// current one gets one once it has a scan file to show.
void keep_tile_viewers(AppState& state, RollSession* current) {
  for (RollSession& r : state.rolls) drop_tile_viewer(r);
  if (current == nullptr || frame_work(*current).viewer || !current->scan) return;
  if (auto opened = open_tile_viewer(*current, state.repaint); !opened.ok()) {
    state.messages.status = fmt::format("The roll cannot be shown: {}", opened.error());
    current->scan.reset();  // not tried again every frame
  }
}

// Panels are square and touch each other; rounding is for floating windows.
struct PanelStyle {
  PanelStyle() { ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f); }
  ~PanelStyle() { ImGui::PopStyleVar(); }
};

// Clicking a roll's preview opens it at the end of the frame.
void draw_history_panel(AppState& state, const RollSession* current, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("##history", nullptr, panel_flags);
  HistoryParts parts = history_parts(state);
  parts.current = current;
  if (draw_scan_history_header(parts)) open_library_transfer_dialog(library_transfer_parts(state));
  space(7);
  const HistoryRequests asked = draw_scan_history(parts, current ? std::optional(current->folder) : std::nullopt);
  if (asked.close) state.queued_actions.push_back({RollActionKind::close_roll_folder, *asked.close});
  if (asked.open) state.queued_actions.push_back({RollActionKind::open_library_roll, *asked.open});
  ImGui::End();
}

void draw_side_panel(AppState& state, RollSession* current, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("##side", nullptr, panel_flags);
  draw_side_panel_split(state, current, ImGui::GetContentRegionAvail().y);
  ImGui::End();
}

}  // namespace

void handle_close_request(AppState& state) {
  if (!handle_quit_question(state.quit, state.running.scans, state.rolls)) return;
  // "Quit anyway": the scans still capturing end now, as a Stop ends them.
  for (size_t i = 0; i < state.running.scans.size(); ++i) {
    if (state.running.scans[i].active_scan)
      end_scan_on_scanner(state.running.scans, i, false, state.repaint, state.library_rolls);
  }
}

void update(AppState& state) {
  // The paints of the last frame have been rendered; textures queued since
  // then are uploaded before anything is drawn.
  state.paint_arena.records.clear();
  state.textures->apply_pending(state.has_gl);
  handle_close_request(state);
  handle_unsaved_roll_question(state);
  poll_dust_preflight(state.dust_detection, state.scan_pane.lint_during_scan, state.repaint);
  take_scanner_list(state);
  run_library_recovery_step(state);

  if (state.scanner_disconnected_text) {
    if (draw_scanner_disconnected(*state.scanner_disconnected_text).ok) state.scanner_disconnected_text.reset();
  }
  // ImGui keeps one modal open per level, so a second notice waits until
  // the first is answered.
  if (state.dust_detection.unavailable_notice && !state.scanner_disconnected_text) {
    const std::optional<std::string>& reason = state.dust_detection.preflight.reason;
    if (draw_dust_unavailable(reason).ok) state.dust_detection.unavailable_notice = false;
  }
  // Where the library is: its windows, the move, and the 2-s watch on a
  // library kept on another drive.
  update_library_location(state);
  run_trim_steps(state);
  run_library_transfer_step(state);
  poll_update_check(state.release_check, state.shell, state.repaint);
  // The release notice, then the log-sharing question, each once the
  // notices before it are answered.
  const bool notice_up = state.scanner_disconnected_text || state.dust_detection.unavailable_notice;
  if (!notice_up) run_update_notice_step(state.release_check, state.shell);
  if (!notice_up && !state.release_check.notice_open)
    run_log_consent_step(state.log_sharing, state.shell, state.repaint, state.release_check.notice_open,
                         state.about.open);
  // The About window waits while a question holds the window.
  if (!ImGui::GetTopMostPopupModal()) run_about_step(state);

  // The current roll is taken out of the list for the panels and put back
  // at the end of it afterwards.
  std::optional<RollSession> current;
  if (state.current_roll) {
    auto it = std::find_if(state.rolls.begin(), state.rolls.end(),
                           [&](const RollSession& r) { return r.id == *state.current_roll; });
    if (it != state.rolls.end()) {
      current = std::move(*it);
      state.rolls.erase(it);
    }
  }

  const bool roll_scanning = current && roll_is_scanning(state.running.scans, current->id);
  if (roll_scanning && state.main_tab != MainTab::Scan) state.main_tab = MainTab::Scan;
  // The neutral pick is armed on the Processing tab, and the strip of the
  // Scan tab takes it too; the Export tab shows no control that arms or
  // ends it, so a click on its pictures never changes a frame's colour.
  if (current && state.main_tab == MainTab::Export) current->neutral_pick = false;

  const PanelStyle panel_style;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float slide = advance_history_slide(state, current ? &*current : nullptr);
  const float history_width = history_panel_width * slide;
  // The update banner stands across the top; the panels start below it.
  run_update_banner_step(state.release_check, state.shell, state.repaint);
  const float banner = update_banner_height(state.release_check);
  const ImVec2 origin(vp->WorkPos.x, vp->WorkPos.y + banner);
  const ImVec2 full(vp->WorkSize.x, std::max(0.0f, vp->WorkSize.y - banner));
  const float side_x = origin.x + full.x - side_panel_width;
  keep_tile_viewers(state, current ? &*current : nullptr);
  keep_frame_processors(state.rolls, current ? &*current : nullptr, state.repaint, state.messages.status);
  // Every open roll is kept current, the suspended ones too, before the
  // views draw.
  for (RollSession& r : state.rolls)
    draw_roll_grid(r, *state.textures, state.processing_profiles, roll_is_scanning(state.running.scans, r.id),
                   state.repaint, linter_enabled());
  if (current)
    draw_roll_grid(*current, *state.textures, state.processing_profiles, roll_scanning, state.repaint,
                   linter_enabled());
  draw_frame_view_area(state, current ? &*current : nullptr, origin, full, view_left_inset(slide),
                       ViewRegion{ImVec2(origin.x + history_width, origin.y), ImVec2(side_x, origin.y + full.y)});
  if (slide > 0.0f) {
    draw_history_panel(state, current ? &*current : nullptr,
                       ImVec2(origin.x + history_width - history_panel_width, origin.y),
                       ImVec2(history_panel_width, full.y));
  }
  // The scans' cards take the foot of the column, the side panel the rest:
  // a card standing over the panel would hide its History line and Undo.
  const float cards_height =
      state.running.scans.empty() ? 0.0f : scan_card_area_height(state.scan_cards_height, full.y);
  draw_side_panel(state, current ? &*current : nullptr, ImVec2(side_x, origin.y),
                  ImVec2(side_panel_width, full.y - cards_height));
  run_redetect_question(state, current ? &*current : nullptr);
  hand_pane_aspect_to_roll(scan_pane_parts(state), current ? &*current : nullptr,
                           state.processing.redetect_dialog_open);

  if (current) state.rolls.push_back(std::move(*current));
  drop_outlived_save_status(state.messages, state.rolls);
  drop_outlived_room_status(state.messages.status, state.running.scan_start_env, monotonic_now(state.clock),
                            state.running.room_checked_at);
  update_live_scan_view(live_scan_parts(state));
  take_roll_previews(state.roll_previews, state.library_rolls, *state.textures);
  request_roll_previews(state.roll_previews, state.library_rolls, state.repaint);
  // The scans' cards under the side panel, once every roll is back in its
  // list, so that a card knows whether its roll is on screen. Their height
  // is measured for the next frame's split of the column.
  if (!state.running.scans.empty()) {
    const float height = cards_height > 0.0f ? cards_height : scan_card_area_height(state.scan_cards_height, full.y);
    ImGui::SetNextWindowPos(ImVec2(side_x, origin.y + full.y - height));
    ImGui::SetNextWindowSize(ImVec2(side_panel_width, height));
    ImGui::Begin("##scan_cards", nullptr, panel_flags & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
    queue_scan_card_presses(state.queued_actions, draw_scan_cards(scan_cards_parts(state)));
    const float bottom = ImGui::GetCursorPosY() + ImGui::GetScrollY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::End();
    settle_height(state.scan_cards_height, state.repaint, bottom);
  } else if (cards_height > 0.0f) {
    // The last card went in this frame: the panel takes the column again.
    state.repaint();
  }
  // After the cards, so that the memory-pause window stands over them.
  watch_memory(scan_run_parts(state), state.quit.dialog_open);
  release_heal_buffers_on_low_memory(state.running.memory_level, state.rolls);
  share_saved_records(state.rolls, state.library_rolls, state.roll_previews, state.repaint);
  // An open roll a fault left unfinished is taken up once the fault is gone.
  pick_up_open_rolls(state);
  // The film window is a window of its own, drawn after the main panels.
  update_film_window(scan_pane_parts(state), *state.textures, state.clock, state.has_gl);
  // The profile windows, opened from the Processing tab.
  run_profile_windows(
      {state.processing_profiles, state.film_db, state.profile_screens, state.processing, state.messages});
  // The roll keys once every window of the frame was drawn: a window that
  // opened in this frame holds them already (keyboard_hold.h).
  handle_edit_keys(state, state.current_roll ? open_roll_by_id(state.rolls, *state.current_roll) : nullptr);
  // Last: the roll actions the screens and the keys queued in this frame.
  run_roll_actions(state);
}

}  // namespace ostrel::gui
