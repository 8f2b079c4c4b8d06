// The side panel's tab bar: "⏺ Scan", "⚙ Processing" and "⬆ Export".
#pragma once

#include "gui/services/main_tab.h"

#include <array>
#include <string_view>

namespace ostrel::gui {

struct TabLabel {
  MainTab tab;
  std::string_view icon;
  std::string_view name;
};
inline constexpr std::array<TabLabel, 3> main_tab_labels = {{
    {MainTab::Scan, "⏺", "Scan"},
    {MainTab::Processing, "⚙", "Processing"},
    {MainTab::Export, "⬆", "Export"},
}};

inline constexpr std::string_view tab_locked_text = "Available once the roll has finished scanning";

// Whether a tab can be chosen: only Scan while the current roll is scanning.
bool tab_enabled(MainTab tab, bool roll_scanning);

// Draws the three labels side by side; a click on an enabled one sets `tab`.
void draw_main_tabs(bool roll_scanning, MainTab& tab);

}  // namespace ostrel::gui
