#include "gui/app/side_panel.h"

#include "gui/app/app_state.h"
#include "gui/app/edit_keys.h"
#include "gui/app/main_tabs.h"
#include "gui/app/state_parts.h"
#include "gui/export/export_panel.h"
#include "gui/processing/inspector_view.h"
#include "gui/processing/processing_panel.h"
#include "gui/roll/undo_controls.h"
#include "gui/scan/pane/scan_options.h"
#include "gui/scan/pane/scan_pane.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

float tab_area_height(float panel_height, float inspector_height) {
  const float a = panel_height - 26.0f;
  const float rest = a - inspector_height;
  const float least = 0.4f * a;
  return std::isnan(rest) || rest <= least ? least : rest;
}

float tab_history_rule_height() {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  return 2 * (2 + spacing) + 1 + spacing;  // a gap, the rule, a gap, as draw_side_panel_split draws them
}

float inspector_list_height(float panel_height) { return std::max(96.0f, 0.35f * (panel_height - 26.0f)); }

bool settle_height(float& kept, const RepaintHandle& repaint, float measured) {
  if (!(std::fabs(measured - kept) > 0.5f)) return false;
  kept = measured;
  repaint();
  return true;
}

float scan_card_area_height(float measured, float column_height) {
  const float wanted = measured > 0.0f ? measured : default_scan_cards_height;
  return std::max(0.0f, std::min(wanted, 0.5f * column_height));
}

bool tabs_locked(const std::vector<ScanSlot>& scans, const RollSession* roll) {
  return roll != nullptr && roll_is_scanning(scans, roll->id);
}

void draw_side_panels(AppState& state, RollSession* roll, SidePanelMode mode, float list_height) {
  if (mode == SidePanelMode::inspector) {
    if (roll != nullptr && state.main_tab == MainTab::Processing) draw_inspector(state.processing, *roll, list_height);
    else state.processing.history_focused = false;
    return;
  }
  for (const TabLabel& t : main_tab_labels) {
    if (t.tab != state.main_tab) continue;
    heading_text(t.name);
  }
  switch (state.main_tab) {
    case MainTab::Scan: {
      // Controls take the panel's width, rounded to 1/32 point.
      const float width = std::floor(ImGui::GetContentRegionAvail().x * 32.0f) / 32.0f;
      draw_scan_pane(scan_pane_parts(state), width);
      draw_redetect_row(state.running, state.processing.redetect_dialog_open, roll);
      break;
    }
    case MainTab::Processing:
      if (roll == nullptr) ui::text(processing_no_roll_text);
      else draw_processing_panel(processing_panel_parts(state), *roll, ImGui::GetContentRegionAvail().x);
      break;
    case MainTab::Export:
      if (roll == nullptr) {
        ui::text(export_no_roll_text);
      } else {
        draw_undo_redo_row(*roll);
        draw_export_panel({state.export_settings, state.exif_defaults, state.new_roll_defaults, state.messages,
                           state.clock, state.repaint},
                          *roll);
      }
      break;
  }
}

void draw_side_panel_split(AppState& state, RollSession* roll, float panel_height) {
  // Over the History the tab area scrolls; a rule with room around it ends
  // the area, so that a line its scrolling cuts does not read as lying
  // under the History's heading.
  const bool history = roll != nullptr && state.main_tab == MainTab::Processing;
  const float rule = history ? tab_history_rule_height() : 0.0f;
  // The tab row stands above the scroll area: scrolled to the foot of a
  // long tab, the way to the other tabs stays in view and a click meant for
  // a tab never lands in the field scrolled under it.
  const float row_top = ImGui::GetCursorPosY();
  draw_main_tabs(tabs_locked(state.running.scans, roll), state.main_tab);
  ImGui::Dummy(ImVec2(0, 2));
  const float row = ImGui::GetCursorPosY() - row_top;
  // The toolkit rounds a child's height down; rounding up first keeps the
  // tab's share at or above its floor.
  ImGui::BeginChild("##side_tab",
                    ImVec2(0, std::ceil(tab_area_height(panel_height - rule - row, state.inspector_height))));
  draw_side_panels(state, roll, SidePanelMode::tab, 0.0f);
  ImGui::EndChild();
  if (history) {
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 2));
  }
  const float before = ImGui::GetCursorPosY();
  draw_side_panels(state, roll, SidePanelMode::inspector, inspector_list_height(panel_height));
  settle_height(state.inspector_height, state.repaint, ImGui::GetCursorPosY() - before);
}

}  // namespace ostrel::gui
