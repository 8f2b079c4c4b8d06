/*
 * Draws two combo boxes with ImGui and hands the outcome back through a reference or a callback,
 * keeping no state between frames. The hover texts are formatted after the conversion list has
 * opened, so a closed box skips that work.
 */
#include "gui/processing/choosers.h"

#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>

namespace ostrel::gui {

std::string conversion_entry_hover(const char* description, const std::string& target) {
  return fmt::format("{}. Sets {}.", description, target);
}

void draw_conversion_chooser(uint8_t shown, const std::string& target, uint8_t& choice) {
  static constexpr std::array<const char*, 3> names = {"Levels", "Legacy", "Mixed"};
  ui::text("Conversion Type");
  // A value of 2 or above reads "Mixed", which has no entry in the list, so neither entry is
  // marked then. `choice` keeps its value unless one is clicked.
  if (!ui::begin_combo("##conversion_type", names[shown < 3 ? shown : 2], ImGui::GetContentRegionAvail().x)) return;
  const std::string levels_hover = conversion_entry_hover(levels_description, target);
  const std::string legacy_hover = conversion_entry_hover(legacy_description, target);
  if (ui::selectable("Levels", shown == conversion_levels, true, levels_hover.c_str())) choice = conversion_levels;
  if (ui::selectable("Legacy", shown == conversion_legacy, true, legacy_hover.c_str())) choice = conversion_legacy;
  ImGui::EndCombo();
}

void draw_profile_chooser(const std::string& shown, float width, bool enabled, const std::function<void()>& menu) {
  if (!enabled) ImGui::BeginDisabled();
  if (ui::begin_combo("##profile", shown, width)) {
    if (menu) menu();
    ImGui::EndCombo();
  }
  if (!enabled) ImGui::EndDisabled();
}

}  // namespace ostrel::gui
