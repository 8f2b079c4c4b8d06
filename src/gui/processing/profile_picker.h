// The Processing tab's profile section: the drop-down's list (apply a
// profile, add the current grade as one), a profile's context menu (Edit,
// Delete), the question that deletes one profile, and "Manage profiles…".
// The pieces report; draw_profile_section applies what they report.
#pragma once

#include "gui/processing/profile_state.h"
#include "gui/roll/roll_session.h"

#include <optional>
#include <vector>

namespace ostrel::gui {

inline constexpr float profile_menu_width = 200.0f;
inline constexpr const char* add_profile_label = "Add current as profile\u2026";
inline constexpr const char* manage_profiles_label = "Manage profiles\u2026";

struct ProfilePick {
  bool add = false;
  std::optional<size_t> apply;
  std::optional<size_t> menu;  // opened at the pointer
};

// The profile whose grade equals the Finetune copies exactly, if any.
std::optional<size_t> matching_profile(const RollSession& roll, const std::vector<ProcessingProfile>& profiles);

// The drop-down's list. "Add current as profile…" only with `single`.
void draw_profile_picker_list(const std::vector<ProcessingProfile>& profiles, bool single,
                              std::optional<size_t> matched, ProfilePick& pick);

// The context menu's body: "Edit" and "Delete" across its width.
void draw_profile_menu(bool& edit_clicked, bool& delete_clicked);

// 'Delete profile "{}"?' with Delete and Cancel.
void draw_profile_delete_question(const std::string& name, bool& delete_clicked, bool& cancel_clicked);

// Gives the profile's grade to the selected frames (else the Finetune
// frame) as one undo step, and to the Finetune copies; saves the roll.
Result<void> apply_profile_to_frames(RollSession& roll, const ProcessingProfile& profile);

// The whole section, from the title "Profile" to its closing separator.
void draw_profile_section(const ProfileScreensShared& shared, RollSession& roll, float width, bool single);

}  // namespace ostrel::gui
