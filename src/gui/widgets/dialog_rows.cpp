/*
 * Draws two small dialog rows and works out a preview width, keeping nothing between frames:
 * results go back through the caller's references or the return value.
 */
#include "gui/widgets/dialog_rows.h"

#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ostrel::gui {

void draw_ok_row(bool& done) {
  if (ui::button("OK")) done = true;
}

void draw_profile_name_row(bool enabled, const ProfileSelection& selection, std::vector<ProcessingProfile>& profiles,
                           bool& changed) {
  ui::text("Name");
  ImGui::SameLine();
  const float width = ImGui::GetContentRegionAvail().x;
  // An index past the end of the list is treated like no single selection.
  if (selection.single && *selection.single < profiles.size()) {
    changed = ui::input_text("##profile_name", profiles[*selection.single].name, "", width, enabled);
    return;
  }
  // What is typed here goes nowhere: there is no one profile to rename.
  std::string throwaway;
  ui::input_text("##profile_name", throwaway, "select one profile to rename", width, enabled);
  changed = false;
}

float zero_wizard_preview_width(ImVec2 available, float item_spacing, std::optional<ImVec2> image_size) {
  const float room = std::max(0.0f, available.x - film_form_width - item_spacing);
  float wanted = 128.0f;
  // With 800 by 400 available, spacing 8 and an image of 3000 by 2000, the full height wants 600,
  // but the room of 800 - 300 - 8 = 492 wins.
  if (image_size) wanted = std::ceil(available.y * image_size->x / image_size->y);
  // An image of 0 by 0 gives NaN, which std::min would hand back as the width.
  if (std::isnan(wanted)) return room;
  return std::min(wanted, room);
}

}  // namespace ostrel::gui
