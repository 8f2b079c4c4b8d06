/*
 * Runs the tab's profile list with its context menu and delete question, and gives profiles to
 * frames. The drawing functions only set flags and indices; draw_profile_section acts on them once
 * the drop-down's list has been walked, so the list never changes under its own loop. A right
 * click in the list opens the menu, whose Delete opens the question, and both live on in
 * ProfileScreens between GUI frames. They name their profile by index, which is checked against
 * the list's size before each use.
 */
#include "gui/processing/profile_picker.h"

#include "gui/processing/choosers.h"
#include "gui/processing/processing_panel.h"
#include "gui/processing/profile_windows.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

// These two fill their structs by position, so they rely on black, white, gamma and crossover
// standing in this order in both.
LevelsSnap snap_of(const ProfileLevels& p) { return {p.black, p.white, p.gamma, p.crossover}; }
ProfileLevels profile_of(const LevelsSnap& s) { return {s.black, s.white, s.gamma, s.crossover}; }

// Master first, then r, g, b: the same order as the editor's levels array, so index 0 means master
// on both sides.
std::array<LevelsSnap, 4> profile_snaps(const ProcessingProfile& p) {
  return {snap_of(p.master), snap_of(p.r), snap_of(p.g), snap_of(p.b)};
}

void draw_menu_window(const ProfileScreensShared& shared) {
  ProfileMenu& menu = shared.screens.menu;
  std::vector<ProcessingProfile>& profiles = shared.profiles.profiles;
  if (!menu.open) return;
  // The list can shrink while the menu is open, so the remembered index may no longer name a
  // profile.
  if (menu.index >= profiles.size()) {
    menu.open = false;
    return;
  }
  ImGui::SetNextWindowPos(ImVec2(menu.x, menu.y));
  ImGui::SetNextWindowSize(ImVec2(profile_menu_width, 0));
  if (menu.just_opened) ImGui::SetNextWindowFocus();
  bool edit_clicked = false;
  bool delete_clicked = false;
  bool hovered = false;
  if (ImGui::Begin(
          "##profile_menu", nullptr,
          ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    if (ui::hold_keyboard()) menu.open = false;
    draw_profile_menu(edit_clicked, delete_clicked);
    // Without this flag the window stops counting as hovered while one of its buttons is held. The
    // press on Edit or Delete would then look like one outside and close the menu before the
    // release completes the click.
    hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  }
  ImGui::End();
  // The right click that opened the menu still reads as clicked in this GUI frame, so a menu just
  // opened ignores it.
  const bool pressed_outside = !menu.just_opened && !hovered && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1));
  menu.just_opened = false;
  if (edit_clicked) {
    // An editor already open is kept, so its unsaved input is not replaced; the menu closes either
    // way.
    if (!shared.screens.editor) shared.screens.editor = edit_profile_editor(profiles, menu.index);
    menu.open = false;
  } else if (delete_clicked) {
    shared.screens.pending_delete = {true, menu.index};
    menu.open = false;
  } else if (pressed_outside) {
    menu.open = false;
  }
}

void run_delete_question(const ProfileScreensShared& shared) {
  PendingProfileDelete& pending = shared.screens.pending_delete;
  std::vector<ProcessingProfile>& profiles = shared.profiles.profiles;
  if (!pending.open) return;
  if (pending.index >= profiles.size()) {
    pending.open = false;
    return;
  }
  bool delete_clicked = false;
  bool cancel_clicked = false;
  bool open = true;
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // ImGui takes the window's identity from the part after ###, which keeps this question apart
  // from the Profiles window's one with the same visible title.
  if (ImGui::Begin(
          "Confirm Delete###profile_delete", &open,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    // Assigned before the buttons are drawn. They only ever set their flags to true, so a cancel
    // from the keyboard survives them.
    cancel_clicked = ui::hold_keyboard();
    draw_profile_delete_question(profiles[pending.index].name, delete_clicked, cancel_clicked);
  }
  ImGui::End();
  if (delete_clicked) {
    // Erased after the window has ended, because the question reads the name out of this entry
    // while drawing.
    profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(pending.index));
    save_shared_profiles(shared);
  }
  if (delete_clicked || cancel_clicked || !open) pending = {};
}

}  // namespace

std::optional<size_t> matching_profile(const RollSession& roll, const std::vector<ProcessingProfile>& profiles) {
  // The live levels are compared in their stored form, which is also the form that adding a
  // profile starts from. The comparison is exact, and of several equal profiles the first wins.
  const std::array<LevelsSnap, 4> levels = stored_levels(finetune_levels(roll));
  const Correction correction = finetune_correction(roll);
  for (size_t i = 0; i < profiles.size(); ++i)
    if (profile_snaps(profiles[i]) == levels && profiles[i].correction == correction) return i;
  return std::nullopt;
}

void draw_profile_picker_list(const std::vector<ProcessingProfile>& profiles, bool single,
                              std::optional<size_t> matched, ProfilePick& pick) {
  if (single && ui::button(add_profile_label)) pick.add = true;
  for (size_t i = 0; i < profiles.size(); ++i) {
    // The index as ID keeps profiles with the same name apart.
    ImGui::PushID(static_cast<int>(i));
    if (ui::selectable(profiles[i].name.c_str(), matched == i)) pick.apply = i;
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) pick.menu = i;
    ImGui::PopID();
  }
}

void draw_profile_menu(bool& edit_clicked, bool& delete_clicked) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (ui::button("Edit", ImVec2(width, 0))) edit_clicked = true;
  ImGui::PushStyleColor(ImGuiCol_Text, delete_text_colour);
  if (ui::button("Delete", ImVec2(width, 0))) delete_clicked = true;
  ImGui::PopStyleColor();
}

void draw_profile_delete_question(const std::string& name, bool& delete_clicked, bool& cancel_clicked) {
  ui::text(fmt::format("Delete profile \"{}\"?", name));
  ImGui::Dummy(ImVec2(0, 4));
  draw_delete_cancel_buttons(delete_clicked, cancel_clicked);
}

Result<void> apply_profile_to_frames(RollSession& roll, const ProcessingProfile& profile) {
  const std::array<LevelsSnap, 4> levels = profile_snaps(profile);
  // The frames are copied out first, so the loop does not depend on the selection staying
  // unchanged while the roll is being edited.
  const std::vector<uint32_t> frames(roll.selected.begin(), roll.selected.end());
  // One snapshot before the loop: a single undo takes the profile back from all the frames.
  push_undo_snapshot_now(roll, EditKind::Grade, false);
  for (const uint32_t n : frames) set_frame_grade_and_follow(roll, n, levels, profile.correction);
  return save_roll_session(roll);
}

void draw_profile_section(const ProfileScreensShared& shared, RollSession& roll, float width, bool single) {
  std::vector<ProcessingProfile>& profiles = shared.profiles.profiles;
  const bool selection = !roll.selected.empty();
  ProfilePick pick;
  const std::optional<size_t> matched = single ? matching_profile(roll, profiles) : std::nullopt;
  const std::string shown = profile_chooser_text(roll, shared.profiles);
  draw_profile_chooser(shown, width, selection, [&] {
    draw_profile_picker_list(profiles, single, matched, pick);
    // Closes the drop-down so that the context menu, a window of its own, takes its place.
    if (pick.menu) ImGui::CloseCurrentPopup();
  });
  if (ui::button(manage_profiles_label)) shared.tab.profiles_open = true;

  ProfileScreens& screens = shared.screens;
  if (pick.apply && *pick.apply < profiles.size()) {
    report(shared.messages, apply_profile_to_frames(roll, profiles[*pick.apply]));
  }
  if (pick.add && !screens.editor) {
    const std::array<LevelsSnap, 4> levels = stored_levels(finetune_levels(roll));
    // This editor has no index, so its Save appends a profile instead of replacing one.
    screens.editor =
        new_profile_editor({profile_of(levels[0]), profile_of(levels[1]), profile_of(levels[2]), profile_of(levels[3])},
                           finetune_correction(roll));
  }
  if (pick.menu) {
    const ImVec2 at = ImGui::GetIO().MousePos;
    // The pointer's position is stored once, so the menu stays where it was opened while the
    // pointer moves.
    screens.menu = {true, true, at.x, at.y, *pick.menu};
  }
  // Run after the picks and in this order, so a right click shows the menu, and its Delete the
  // question, within the same GUI frame.
  draw_menu_window(shared);
  run_delete_question(shared);
}

}  // namespace ostrel::gui
