// Small rows that dialogs drawn elsewhere end with or embed: the OK row of
// the notices, the name row of the processing-profiles window and the width
// of the film window's live preview. None keeps state of its own.
#pragma once

#include "records/processing_profiles.h"

#include <imgui.h>

#include <optional>
#include <vector>

namespace ostrel::gui {

// One button "OK"; a click raises `done`.
void draw_ok_row(bool& done);
inline void draw_ok_button(bool& done) { draw_ok_row(done); }

// The profiles window's selection as the name row sees it: exactly one
// profile (its index), or anything else.
struct ProfileSelection {
  std::optional<size_t> single;
};

// "Name" and a field that edits the one selected profile's name; with any
// other selection a throwaway field with a hint. `changed` is set in every
// frame to whether the name changed in it.
void draw_profile_name_row(bool enabled, const ProfileSelection& selection, std::vector<ProcessingProfile>& profiles,
                           bool& changed);

// Points kept beside the film window's preview for its form.
inline constexpr float film_form_width = 300.0f;

// The preview's width: the image's width at the full available height
// (128 before any image), never more than leaves the form its room.
float zero_wizard_preview_width(ImVec2 available, float item_spacing, std::optional<ImVec2> image_size);

}  // namespace ostrel::gui
