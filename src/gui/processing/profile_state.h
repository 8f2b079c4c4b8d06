// What the profile screens keep between frames, and the changes they make
// to the library's profile list: the Profiles window's selection and its
// film defaults, deleting, the editor's new or edited profile, and the one
// place that writes the list and says when that failed. No drawing here.
#pragma once

#include "base/result.h"
#include "gui/processing/processing_tab_state.h"
#include "gui/services/screen_messages.h"
#include "records/film_db.h"
#include "records/processing_profiles.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// A profile being made or edited in the editor window.
struct ProfileEditor {
  std::string name;                       // as typed
  std::optional<std::string> id;          // the edited profile's, kept on save
  std::optional<std::string> created_at;  // likewise
  std::optional<size_t> index;            // the place a save replaces
  std::set<std::string> film_ids;         // ticked film types
  std::array<ProfileLevels, 4> levels{};  // master, r, g, b
  Correction correction;
  std::optional<ProcessingProfile> pending;  // made by Save, taken after drawing
};

// The context menu of one profile in the Processing tab's list.
struct ProfileMenu {
  bool open = false;
  bool just_opened = false;  // it takes the focus in its first frame
  float x = 0.0f;
  float y = 0.0f;
  size_t index = 0;
};

// The question that deletes one profile from the Processing tab.
struct PendingProfileDelete {
  bool open = false;
  size_t index = 0;
};

struct ProfileScreens {
  std::set<std::string> selection;  // ids selected in the Profiles window
  std::optional<ProfileEditor> editor;
  ProfileMenu menu;
  PendingProfileDelete pending_delete;
};

inline constexpr const char* profiles_save_failed_format = "Failed to save profiles: {}";

// Drops ids that name no profile; the index of the one selected profile
// when exactly one id is left.
std::optional<size_t> single_selected_profile(const std::vector<ProcessingProfile>& profiles,
                                              std::set<std::string>& selection);

// A click on a film in the Profiles window: the film leaves the profile's
// defaults when it is one of them; else it joins them and leaves every
// other profile's, so that a film type has at most one default there.
void toggle_film_default(std::vector<ProcessingProfile>& profiles, size_t profile, const std::string& film_id);

// Removes every selected profile, keeping the order of the rest, and
// empties the selection.
void delete_selected_profiles(std::vector<ProcessingProfile>& profiles, std::set<std::string>& selection);

// The editor's profile as Save makes it: the name trimmed, the edited
// profile's id and time kept, else new ones from `new_id` and `now`.
ProcessingProfile profile_from_editor(const ProfileEditor& editor, const std::function<std::string()>& new_id,
                                      const std::function<std::string()>& now);

// Puts the editor's pending profile in its place (or at the end when it has
// none or it lies past the end) and clears the index; true when there was one.
bool take_pending_profile(std::vector<ProcessingProfile>& profiles, ProfileEditor& editor);

// A new profile from a grade: no name, no films.
ProfileEditor new_profile_editor(const std::array<ProfileLevels, 4>& levels, const Correction& correction);
// An editor on a copy of the profile at `index`.
ProfileEditor edit_profile_editor(const std::vector<ProcessingProfile>& profiles, size_t index);

// Writes the list; on failure the message for the user, the list staying
// as it is in memory.
std::optional<std::string> save_profile_list(const std::vector<ProcessingProfile>& profiles);

// What the profile windows and the Processing tab's profile section work
// on: the library's profiles and film types, the windows' own state, the
// tab's open flags, and the lasting message a failed save leaves.
struct ProfileScreensShared {
  ProfileDb& profiles;
  const FilmDb& films;
  ProfileScreens& screens;
  ProcessingTabState& tab;
  ScreenMessages& messages;
};

// save_profile_list of the shared list; a failure becomes the lasting message.
void save_shared_profiles(const ProfileScreensShared& shared);

}  // namespace ostrel::gui
