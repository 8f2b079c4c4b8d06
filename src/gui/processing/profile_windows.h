// The windows that manage processing profiles: "Profiles" (rename, the film
// types a profile is the default for, deleting several at once), its
// "Confirm Delete" question, and the profile editor ("New profile", "Edit
// profile"). The bodies only draw and report; run_profile_windows draws
// the open ones each frame, applies what they report and writes the list.
#pragma once

#include "gui/processing/profile_state.h"

#include <imgui.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr float profiles_window_width = 560.0f;
inline constexpr float profile_list_max_height = 240.0f;
inline constexpr float profile_editor_min_width = 320.0f;
inline constexpr float profile_editor_films_max_height = 160.0f;
inline constexpr ImU32 delete_text_colour = IM_COL32(220, 80, 80, 255);

inline constexpr const char* no_profiles_text = "No profiles saved yet.";
inline constexpr const char* no_films_text = "No films in the library yet.";
inline constexpr const char* select_one_profile_text = "Select one profile to assign its film defaults.";
inline constexpr const char* delete_key_text = "Delete key removes the selected profiles.";
inline constexpr const char* profile_name_hint = "e.g. Portra warm";

// "{manufacturer} {series} {box speed} @ {shot speed}".
std::string film_type_label(const FilmEntry& film);

// "Delete profile" for fewer than two, else "Delete {} profiles".
std::string profiles_delete_label(size_t selected);

struct ProfilesWindowReport {
  bool name_changed = false;
  std::optional<std::string> film_clicked;
  bool delete_asked = false;
};

// The Profiles window's body. `single` is the one selected profile.
ProfilesWindowReport draw_profiles_window(std::vector<ProcessingProfile>& profiles, const std::vector<FilmEntry>& films,
                                          std::set<std::string>& selection, std::optional<size_t> single);

// "Delete" and "Cancel" on one row.
void draw_delete_cancel_buttons(bool& delete_clicked, bool& cancel_clicked);

// The question for the Profiles window's selection.
void draw_profiles_delete_question(size_t selected, bool& delete_clicked, bool& cancel_clicked);

// The editor's body; Save makes the editor's pending profile.
void draw_profile_editor(ProfileEditor& editor, const std::vector<FilmEntry>& films, bool& save_clicked,
                         bool& cancel_clicked);

// Draws whichever of the windows are open and applies what they report.
void run_profile_windows(const ProfileScreensShared& shared);

}  // namespace ostrel::gui
