/*
 * Draws the Profiles window and the profile editor and carries out what they report. The drawing
 * functions fill a report or flags, and the run functions act on these after ImGui::End, each
 * change to the list being followed by a save. What is open and selected lives in the shared
 * state, so a question or an unfinished edit lasts from one GUI frame to the next. The editor
 * works on its own copy and reaches the list only through Save.
 */
#include "gui/processing/profile_windows.h"

#include "base/text.h"
#include "gui/scan/film_window/film_window.h"
#include "gui/scan/pane/film_texts.h"
#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cfloat>

namespace ostrel::gui {
namespace {

constexpr ImGuiWindowFlags window_flags =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

void weak_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text(text);
  ImGui::PopStyleColor();
}

// A list that grows with its rows (`row` points each) up to `max_height`,
// then scrolls.
bool begin_list(const char* id, size_t rows, float max_height, float width, float row) {
  // An empty list counts as one row, which leaves room for its placeholder text. Three rows of 20
  // with a padding of 8 want 76, cut to max_height if that is less.
  const float wanted = static_cast<float>(std::max<size_t>(rows, 1)) * row + 2 * ImGui::GetStyle().WindowPadding.y;
  return ImGui::BeginChild(id, ImVec2(width, std::min(wanted, max_height)), true);
}

void centre_next_window() {
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

}  // namespace

std::string film_type_label(const FilmEntry& film) { return film_label(film); }

// Zero gets the singular form too; the button is disabled then.
std::string profiles_delete_label(size_t selected) {
  return selected < 2 ? std::string("Delete profile") : fmt::format("Delete {} profiles", selected);
}

// `single` is used as an index without a check, so it must come from this same list, as
// single_selected_profile returns it. Changes of the name and clicks on films are only reported,
// and saving is the caller's work.
ProfilesWindowReport draw_profiles_window(std::vector<ProcessingProfile>& profiles, const std::vector<FilmEntry>& films,
                                          std::set<std::string>& selection, std::optional<size_t> single) {
  ProfilesWindowReport report;
  draw_profile_name_row(single.has_value(), ProfileSelection{single}, profiles, report.name_changed);
  ImGui::Dummy(ImVec2(0, 4));

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The gap is taken off before halving, so both columns and the gap fill the width: 408 with a
  // spacing of 8 gives two columns of 200.
  const float column = (ImGui::GetContentRegionAvail().x - spacing) / 2.0f;
  ImGui::BeginGroup();
  ui::text("Profiles");
  if (begin_list("##profiles_list", profiles.size(), profile_list_max_height, column,
                 ImGui::GetTextLineHeightWithSpacing())) {
    if (profiles.empty()) weak_text(no_profiles_text);
    for (size_t i = 0; i < profiles.size(); ++i) {
      const ProcessingProfile& p = profiles[i];
      ImGui::PushID(static_cast<int>(i));
      if (ui::selectable(p.name.c_str(), selection.count(p.id) != 0)) {
        if (ImGui::GetIO().KeyCtrl) {
          // erase returns 0 when the id was not selected, so Ctrl with a click toggles one profile
          // and leaves the others as they are.
          if (selection.erase(p.id) == 0) selection.insert(p.id);
        } else {
          selection = {p.id};
        }
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::EndGroup();

  ImGui::SameLine(0, spacing);
  ImGui::BeginGroup();
  ui::text("Default for film types");
  const bool films_enabled = single.has_value();
  // One more row for the placeholder line, which shows when no single profile is selected or there
  // are no films. Five films need 6 rows without a single profile and 5 with one; no films need 1.
  const size_t film_rows = films.size() + (films_enabled && !films.empty() ? 0 : 1);
  if (begin_list("##profile_films", film_rows, profile_list_max_height, column,
                 ImGui::GetTextLineHeightWithSpacing())) {
    if (!films_enabled) weak_text(select_one_profile_text);
    else if (films.empty()) weak_text(no_films_text);
    for (const FilmEntry& film : films) {
      ImGui::PushID(film.id.c_str());
      // Null without a single profile. The films are still listed then, but disabled and with none
      // marked.
      const std::vector<std::string>* ids = films_enabled ? &profiles[*single].film_ids : nullptr;
      const bool is_default = ids != nullptr && std::find(ids->begin(), ids->end(), film.id) != ids->end();
      if (ui::selectable(film_type_label(film).c_str(), is_default, films_enabled)) report.film_clicked = film.id;
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::EndGroup();

  ImGui::Separator();
  weak_text(delete_key_text);
  ImGui::SameLine();
  const std::string label = profiles_delete_label(selection.size());
  const float button_width = ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
  // Moves the button to the right edge; the maximum keeps a wide label from sliding back over the
  // hint on its left.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - button_width));
  ImGui::PushStyleColor(ImGuiCol_Text, delete_text_colour);
  if (ui::button(label.c_str(), ImVec2(0, 0), !selection.empty())) report.delete_asked = true;
  ImGui::PopStyleColor();

  // While a text field has the keyboard, Delete edits the text and must not ask about profiles.
  // The false turns key repeat off, so holding the key asks once.
  if (!selection.empty() && !ImGui::GetIO().WantTextInput && ImGui::IsKeyPressed(GLFW_KEY_DELETE, false))
    report.delete_asked = true;
  return report;
}

// Sets the flags but never clears them, so the callers can put a keyboard cancel into the same
// flag beforehand.
void draw_delete_cancel_buttons(bool& delete_clicked, bool& cancel_clicked) {
  if (ui::button("Delete")) delete_clicked = true;
  ImGui::SameLine();
  if (ui::button("Cancel")) cancel_clicked = true;
}

void draw_profiles_delete_question(size_t selected, bool& delete_clicked, bool& cancel_clicked) {
  ui::text(selected > 1 ? fmt::format("Delete {} profiles?", selected) : std::string("Delete this profile?"));
  ImGui::Dummy(ImVec2(0, 4));
  draw_delete_cancel_buttons(delete_clicked, cancel_clicked);
}

void draw_profile_editor(ProfileEditor& editor, const std::vector<FilmEntry>& films, bool& save_clicked,
                         bool& cancel_clicked) {
  // An item without height that holds the self-sizing window open to at least this width.
  ImGui::Dummy(ImVec2(profile_editor_min_width, 0));
  ui::text("Name");
  ui::input_text("##profile_editor_name", editor.name, profile_name_hint,
                 std::max(ImGui::GetContentRegionAvail().x, profile_editor_min_width));
  ImGui::Dummy(ImVec2(0, 8));
  ui::text("Valid for film types");
  // Pushed before begin_list because that reads the padding for its height as well as drawing with
  // it; it is popped only after the child has ended.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  // The rows here are checkboxes, so they are counted at frame height and not at the text height
  // used in the Profiles window.
  if (begin_list("##profile_editor_films", std::max<size_t>(films.size(), 1), profile_editor_films_max_height,
                 std::max(ImGui::GetContentRegionAvail().x, profile_editor_min_width),
                 ImGui::GetFrameHeightWithSpacing())) {
    if (films.empty()) weak_text(no_films_text);
    for (const FilmEntry& film : films) {
      ImGui::PushID(film.id.c_str());
      // The checkbox flips this local value, and the set is changed only when a click is reported.
      bool ticked = editor.film_ids.count(film.id) != 0;
      if (ui::checkbox(film_type_label(film).c_str(), ticked)) {
        if (ticked) editor.film_ids.insert(film.id);
        else editor.film_ids.erase(film.id);
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 8));
  // Tests the name as profile_from_editor will trim it, so a name of blanks alone cannot be saved.
  if (ui::button("Save", ImVec2(0, 0), !trim_blanks(editor.name).empty())) {
    // Only prepared here; run_profile_editor puts it into the list once the window has ended. The
    // two functions are called only for an editor that has no id or time yet.
    editor.pending = profile_from_editor(editor, new_film_id, rfc3339_now);
    save_clicked = true;
  }
  ImGui::SameLine();
  if (ui::button("Cancel")) cancel_clicked = true;
}

namespace {

void run_profiles_window(const ProfileScreensShared& shared) {
  ProfileScreens& screens = shared.screens;
  std::vector<ProcessingProfile>& profiles = shared.profiles.profiles;
  // Taken before drawing, and it stays the profile that the film column shows. A click in the list
  // changes the selection during the draw, but `single` follows it only in the next GUI frame.
  const std::optional<size_t> single = single_selected_profile(profiles, screens.selection);
  bool open = true;
  centre_next_window();
  // Equal minimum and maximum widths fix the width, while the height still follows the content.
  ImGui::SetNextWindowSizeConstraints(ImVec2(profiles_window_width, 0), ImVec2(profiles_window_width, FLT_MAX));
  ProfilesWindowReport report;
  if (ImGui::Begin("Profiles", &open, window_flags)) {
    if (ui::hold_keyboard()) open = false;
    report = draw_profiles_window(profiles, shared.films.entries, screens.selection, single);
  }
  ImGui::End();

  // The name is changed in the list itself during drawing, so only the save is left to do.
  if (report.name_changed) save_shared_profiles(shared);
  if (report.film_clicked && single) {
    toggle_film_default(profiles, *single, *report.film_clicked);
    save_shared_profiles(shared);
  }
  // Asking only opens the question, which is drawn further down in this same call; nothing is
  // deleted before its own Delete is clicked.
  if (report.delete_asked) shared.tab.confirm_delete_open = true;
  if (!open) {
    shared.tab.profiles_open = false;
    // Cleared with the window, or the question would be waiting when the window is next opened.
    shared.tab.confirm_delete_open = false;
    return;
  }

  if (!shared.tab.confirm_delete_open) return;
  bool delete_clicked = false;
  bool cancel_clicked = false;
  bool question_open = true;
  centre_next_window();
  if (ImGui::Begin("Confirm Delete###profiles_delete", &question_open, window_flags)) {
    cancel_clicked = ui::hold_keyboard();
    draw_profiles_delete_question(screens.selection.size(), delete_clicked, cancel_clicked);
  }
  ImGui::End();
  if (delete_clicked) {
    // This also empties the selection, so no id of a deleted profile stays behind.
    delete_selected_profiles(profiles, screens.selection);
    save_shared_profiles(shared);
  }
  if (delete_clicked || cancel_clicked || !question_open) shared.tab.confirm_delete_open = false;
}

void run_profile_editor(const ProfileScreensShared& shared) {
  // The caller must have checked that an editor exists. The reference dies with the resets below,
  // so nothing may use it after them.
  ProfileEditor& editor = *shared.screens.editor;
  bool save_clicked = false;
  bool cancel_clicked = false;
  bool open = true;
  centre_next_window();
  // Both titles share the ID after ###, so ImGui treats them as one window whichever text is
  // shown.
  const char* title = editor.index ? "Edit profile###profile_editor" : "New profile###profile_editor";
  if (ImGui::Begin(title, &open, window_flags)) {
    cancel_clicked = ui::hold_keyboard();
    draw_profile_editor(editor, shared.films.entries, save_clicked, cancel_clicked);
  }
  ImGui::End();
  if (save_clicked) {
    // The order matters: the pending profile is moved out before the editor holding it is
    // destroyed, and the save comes last so that it writes the changed list.
    take_pending_profile(shared.profiles.profiles, editor);
    shared.screens.editor.reset();
    save_shared_profiles(shared);
    return;
  }
  // Cancelling or closing discards just the copy; the list was never touched, so there is nothing
  // to restore or save.
  if (cancel_clicked || !open) shared.screens.editor.reset();
}

}  // namespace

// The two are independent: the editor is also opened from the Processing tab's menu and runs
// whether or not the Profiles window is open.
void run_profile_windows(const ProfileScreensShared& shared) {
  if (shared.tab.profiles_open) run_profiles_window(shared);
  if (shared.screens.editor) run_profile_editor(shared);
}

}  // namespace ostrel::gui
