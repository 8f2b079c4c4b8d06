/*
 * Changes the profile list and the editor's working copy on behalf of the windows, which decide
 * when to save. A profile passes through the editor as a copy: one of the two editor makers fills
 * it, profile_from_editor builds the result, and take_pending_profile moves that into the list.
 * The selection holds ids, which stay valid when entries shift, while the editor remembers a place
 * by index.
 */
#include "gui/processing/profile_state.h"

#include "base/text.h"
#include "library/settings_files.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {

std::optional<size_t> single_selected_profile(const std::vector<ProcessingProfile>& profiles,
                                              std::set<std::string>& selection) {
  const auto named = [&](const std::string& id) {
    return std::any_of(profiles.begin(), profiles.end(), [&](const ProcessingProfile& p) { return p.id == id; });
  };
  // Dropped before counting, because a stale id would hide a single selection. With only "a" in
  // the list, the ids "a" and "gone" shrink to "a", and its index is returned.
  std::erase_if(selection, [&](const std::string& id) { return !named(id); });
  if (selection.size() != 1) return std::nullopt;
  // This search finds its profile, since an id that named none was erased above.
  const auto it = std::find_if(profiles.begin(), profiles.end(),
                               [&](const ProcessingProfile& p) { return p.id == *selection.begin(); });
  return static_cast<size_t>(it - profiles.begin());
}

void toggle_film_default(std::vector<ProcessingProfile>& profiles, size_t profile, const std::string& film_id) {
  if (profile >= profiles.size()) return;
  std::vector<std::string>& own = profiles[profile].film_ids;
  if (const auto it = std::find(own.begin(), own.end(), film_id); it != own.end()) {
    own.erase(it);
    return;
  }
  own.push_back(film_id);
  for (size_t i = 0; i < profiles.size(); ++i)
    if (i != profile) std::erase(profiles[i].film_ids, film_id);
}

void delete_selected_profiles(std::vector<ProcessingProfile>& profiles, std::set<std::string>& selection) {
  const std::set<std::string> doomed = std::move(selection);
  // A moved-from set is left in an unspecified state, so it is emptied explicitly.
  selection.clear();
  std::erase_if(profiles, [&](const ProcessingProfile& p) { return doomed.count(p.id) != 0; });
}

ProcessingProfile profile_from_editor(const ProfileEditor& editor, const std::function<std::string()>& new_id,
                                      const std::function<std::string()>& now) {
  ProcessingProfile p;
  // Keeping the id lets a selection made before the edit still name this profile.
  p.id = editor.id ? *editor.id : new_id();
  p.created_at = editor.created_at ? *editor.created_at : now();
  p.name = std::string(trim_blanks(editor.name));
  p.master = editor.levels[0];
  p.r = editor.levels[1];
  p.g = editor.levels[2];
  p.b = editor.levels[3];
  p.correction = editor.correction;
  p.film_ids.assign(editor.film_ids.begin(), editor.film_ids.end());
  return p;
}

bool take_pending_profile(std::vector<ProcessingProfile>& profiles, ProfileEditor& editor) {
  if (!editor.pending) return false;
  if (editor.index && *editor.index < profiles.size()) profiles[*editor.index] = std::move(*editor.pending);
  else profiles.push_back(std::move(*editor.pending));
  // Moving the value out leaves the optional engaged, so without the reset another call would
  // store a profile again.
  editor.pending.reset();
  editor.index.reset();
  return true;
}

ProfileEditor new_profile_editor(const std::array<ProfileLevels, 4>& levels, const Correction& correction) {
  ProfileEditor e;
  e.levels = levels;
  e.correction = correction;
  return e;
}

ProfileEditor edit_profile_editor(const std::vector<ProcessingProfile>& profiles, size_t index) {
  // at() throws for an index past the end, so callers check theirs first.
  const ProcessingProfile& p = profiles.at(index);
  ProfileEditor e;
  e.name = p.name;
  e.id = p.id;
  e.created_at = p.created_at;
  e.index = index;
  e.film_ids.insert(p.film_ids.begin(), p.film_ids.end());
  e.levels = {p.master, p.r, p.g, p.b};
  e.correction = p.correction;
  return e;
}

void save_shared_profiles(const ProfileScreensShared& shared) {
  // Only a failure writes the message; a successful save leaves an earlier text standing.
  if (auto failed = save_profile_list(shared.profiles.profiles)) shared.messages.text = std::move(*failed);
}

std::optional<std::string> save_profile_list(const std::vector<ProcessingProfile>& profiles) {
  const Result<void> saved = library::save_processing_profiles(profiles);
  if (saved.ok()) return std::nullopt;
  return fmt::format(profiles_save_failed_format, saved.error());
}

}  // namespace ostrel::gui
