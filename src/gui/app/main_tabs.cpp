/*
 * Draws the tab labels in one row from the shared table; a locked tab shows the reason as its
 * hover text instead of its name.
 */
#include "gui/app/main_tabs.h"

#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

bool tab_enabled(MainTab tab, bool roll_scanning) { return tab == MainTab::Scan || !roll_scanning; }

void draw_main_tabs(bool roll_scanning, MainTab& tab) {
  bool first = true;
  for (const TabLabel& t : main_tab_labels) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string label = fmt::format("{} {}", t.icon, t.name);
    const bool enabled = tab_enabled(t.tab, roll_scanning);
    const std::string hover(enabled ? t.name : tab_locked_text);
    // The width is given because ImGui's Selectable takes 0 as the rest of the row.
    const ImVec2 size(ImGui::CalcTextSize(label.c_str()).x, 0);
    if (ui::selectable(label.c_str(), tab == t.tab, enabled, hover.c_str(), size)) tab = t.tab;
  }
}

}  // namespace ostrel::gui
