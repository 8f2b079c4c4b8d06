// The side panel: the tab row, the tab's content in a scroll area under it, and
// under it, on the Processing tab, the frame inspector. The inspector's
// height of the last frame decides the scroll area's; the tab content never
// gets less than 40 % of the panel.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

struct AppState;

enum class SidePanelMode : uint8_t { tab, inspector };

inline constexpr const char* processing_no_roll_text = "Open a roll to grade its frames.";
inline constexpr const char* export_no_roll_text = "Open a roll to export its frames.";

// The scroll area's height for the tab content: A − inspector height, but
// at least 0.4 × A (also when that is not a number), A = panel height − 26.
float tab_area_height(float panel_height, float inspector_height);

// The inspector list's most height: max(96, 0.35 × A).
float inspector_list_height(float panel_height);

// Takes a height drawn this frame (the inspector's, the scans' cards') into
// `kept`; a change of more than half a point is kept and asks for one more
// frame. True when it asked.
bool settle_height(float& kept, const RepaintHandle& repaint, float measured);

// The height of the scans' cards under the side panel, which is shortened
// by as much so that no card stands over its controls: the cards' height of
// the last frame (`default_scan_cards_height` before they were measured),
// never more than half the column.
inline constexpr float default_scan_cards_height = 300.0f;
float scan_card_area_height(float measured, float column_height);

// Whether the Processing and Export tabs are locked: a scan still captures
// into the open roll.
bool tabs_locked(const std::vector<ScanSlot>& scans, const RollSession* roll);

// The tab content (tab mode) or the inspector (inspector mode).
// The whole state: every tab's screen is drawn from here.
void draw_side_panels(AppState& state, RollSession* roll, SidePanelMode mode, float list_height);

// The height of the rule, with room above and below, that ends the tab
// area over the History.
float tab_history_rule_height();

// Both parts, sharing the panel's height.
// The whole state: it draws both parts above.
void draw_side_panel_split(AppState& state, RollSession* roll, float panel_height);

}  // namespace ostrel::gui
