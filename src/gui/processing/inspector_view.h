// The frame inspector on screen: the History heading, the list of the
// inspected frame's rows with their switch boxes, remove buttons and
// context menus, and Undo and Redo under it. The drawing only writes the
// frame's one action; draw_inspector carries it out afterwards (inspector_model.h).
#pragma once

#include "gui/processing/processing_tab_state.h"
#include "gui/processing/inspector_model.h"
#include "gui/roll/roll_session.h"

#include <vector>

namespace ostrel::gui {

inline constexpr const char* history_undo_tooltip = "Undo the last edit  (Ctrl+Z)";
inline constexpr const char* history_redo_tooltip = "Redo  (Ctrl+Shift+Z)";
inline constexpr const char* nothing_to_undo = "Nothing to undo";
inline constexpr const char* nothing_to_redo = "Nothing to redo";
inline constexpr const char* row_switch_hover =
    "Ticked: applied. Untick to see, and export, the frame without this; it is kept";
inline constexpr const char* row_remove_hover = "Remove this from the frame";
inline constexpr float inspector_row_height = 24.0f;

// The Undo and Redo buttons at the right end of the History's last line.
void draw_history_line(bool undo_available, bool redo_available, InspectorAction& action);

// The rows top to bottom; each is recorded under its label, its box under
// "Switch <label>" and its remove button under "Remove <label>".
void draw_inspector_list(const std::vector<InspectorRowInfo>& rows, const std::vector<InspectorRowId>& selected,
                         InspectorAction& action);

// The inspector of the open roll, once per window frame: model upkeep,
// drawing, then the action.
void draw_inspector(ProcessingTabState& tab, RollSession& roll, float list_height);

}  // namespace ostrel::gui
