/*
 * Draws the History panel of the inspected frame and turns mouse input on it into at most one roll
 * change per window frame. draw_inspector builds the rows and the undo state from the roll, tidies
 * the selection, then draws. The drawing functions share one InspectorAction, which starts as
 * monostate; each control that fires overwrites it, so the last writer wins. The roll's edits are
 * changed only after drawing ends, when the action goes to carry_out_inspector_action with the
 * same `rows`, because a click is stored as an index into that vector.
 */
#include "gui/processing/inspector_view.h"

#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/edit_icons.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

namespace ostrel::gui {
namespace {

bool is_selected(const std::vector<InspectorRowId>& selected, const InspectorRowId& id) {
  return std::find(selected.begin(), selected.end(), id) != selected.end();
}

// The label cut with "…" so that it ends before `room` points.
std::string fitted(const std::string& label, float room) {
  // Bytes are removed by UTF-8 character so that a label is not cut inside one: for a trailing "é"
  // (C3 A9), A9 matches the continuation pattern and goes first, then the lead byte C3. When not
  // even one character fits, the result is "…" alone, which may itself be wider than `room`.
  if (ImGui::CalcTextSize(label.c_str()).x <= room) return label;
  std::string cut = label;
  while (!cut.empty()) {
    // One whole character off the end: its continuation bytes, then its lead.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();
    const std::string shown = cut + "…";
    if (ImGui::CalcTextSize(shown.c_str()).x <= room) return shown;
  }
  return "…";
}

void context_menu(const InspectorRowInfo& row, bool selected, const std::vector<InspectorRowId>& all_selected,
                  InspectorAction& action) {
  // A row with neither a switch nor a remove button gets no menu, even when it belongs to a larger
  // selection.
  if (row.switch_state == RowSwitch::none && !row.removable) return;
  if (!ImGui::BeginPopupContextItem("##row_menu")) return;
  if (ui::hold_keyboard()) ImGui::CloseCurrentPopup();
  if (row.switch_state != RowSwitch::none) {
    const char* text = row.switch_state == RowSwitch::on ? "Switch off" : "Switch on";
    if (ImGui::MenuItem(text)) action = InspectorSwitch{row.id, row.switch_state != RowSwitch::on};
    ui::record_item(text, true);
  }
  // With three rows selected, the menu of one of them offers "Remove selected" and passes on all
  // three ids, unfiltered by whether each row is removable. The menu of a fourth, unselected row
  // removes just that row and leaves the selection out of it.
  if (selected && all_selected.size() > 1) {
    if (ImGui::MenuItem("Remove selected")) action = InspectorRemove{all_selected};
    ui::record_item("Remove selected", true);
  } else if (row.removable) {
    if (ImGui::MenuItem("Remove")) action = InspectorRemove{{row.id}};
    ui::record_item("Remove", true);
  }
  ImGui::EndPopup();
}

void draw_row(const InspectorRowInfo& row, size_t index, const std::vector<InspectorRowId>& all_selected,
              InspectorAction& action) {
  // The widget ids below repeat on every row, so the index keeps them apart.
  ImGui::PushID(static_cast<int>(index));
  const ImGuiStyle& style = ImGui::GetStyle();
  const bool selected = is_selected(all_selected, row.id);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 bottom(top.x + width, top.y + inspector_row_height);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The hover test uses the rectangle because the row's own button is submitted last, while the
  // background must enter the draw list first to lie under everything else.
  const bool hovered = ImGui::IsMouseHoveringRect(top, bottom);
  const bool has_switch = row.switch_state != RowSwitch::none;
  // A row that cannot be switched counts as on, so its icon and label are not dimmed.
  const bool on = row.switch_state != RowSwitch::off;
  if (selected) list->AddRectFilled(top, bottom, ImGui::GetColorU32(ImGuiCol_Header));
  else if (hovered) list->AddRectFilled(top, bottom, ImGui::GetColorU32(ImGuiCol_HeaderHovered));

  const float mid = top.y + inspector_row_height / 2;
  // Set when the mouse is over the switch box or the remove button, both of which lie inside the
  // area of the row's button.
  bool took = false;
  if (has_switch) {
    // The clickable square is 18 points wide, centred 13 points from the left edge, around a drawn
    // box of 13 points.
    ImGui::SetCursorScreenPos(ImVec2(top.x + 13 - 9, mid - 9));
    const bool box = ImGui::InvisibleButton("##switch", ImVec2(18, 18));
    const std::string recorded = fmt::format("Switch {}", row.label);
    ui::record_item(recorded.c_str(), true, row_switch_hover, on);
    const ImVec2 a(top.x + 13 - 6.5f, mid - 6.5f);
    const ImVec2 b(top.x + 13 + 6.5f, mid + 6.5f);
    list->AddRectFilled(a, b, ImGui::GetColorU32(ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg),
                        style.FrameRounding);
    list->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
    if (on) {
      const ImU32 tick = ImGui::GetColorU32(ImGuiCol_CheckMark);
      list->AddLine(ImVec2(a.x + 3, mid), ImVec2(a.x + 5.5f, b.y - 3), tick, 1.8f);
      list->AddLine(ImVec2(a.x + 5.5f, b.y - 3), ImVec2(b.x - 2.5f, a.y + 3), tick, 1.8f);
    }
    if (box) action = InspectorSwitch{row.id, !on};
    took = took || ImGui::IsItemHovered();
  }
  const float remove_left = top.x + width - 13 - 9;
  // The remove button exists only while the mouse is over the row.
  if (row.removable && hovered) {
    ImGui::SetCursorScreenPos(ImVec2(remove_left, mid - 9));
    const bool cross = ImGui::InvisibleButton("##remove", ImVec2(18, 18));
    const std::string recorded = fmt::format("Remove {}", row.label);
    ui::record_item(recorded.c_str(), true, row_remove_hover);
    const ImVec2 c(remove_left + 9, mid);
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    list->AddLine(ImVec2(c.x - 3.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y + 3.5f), colour, 1.5f);
    list->AddLine(ImVec2(c.x - 3.5f, c.y + 3.5f), ImVec2(c.x + 3.5f, c.y - 3.5f), colour, 1.5f);
    if (cross) action = InspectorRemove{{row.id}};
    took = took || ImGui::IsItemHovered();
  }

  const ImU32 text = ImGui::GetColorU32(selected ? ImGuiCol_Text : ImGuiCol_Text);
  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  draw_edit_icon(list, ImVec2(top.x + 36 - 8, mid - 8), ImVec2(top.x + 36 + 8, mid + 8), row.badge, text,
                 has_switch && !on);
  // The label keeps clear of the remove button even when that is not drawn, so the text does not
  // change length on hover. At a width of 300, remove_left is 278 from the left edge and the label
  // gets 278 - 4 - 52 = 222 points.
  const std::string shown = fitted(row.label, std::max(remove_left - 4 - (top.x + 52), 0.0f));
  list->AddText(ImVec2(top.x + 52, mid - ImGui::GetTextLineHeight() / 2), has_switch && !on ? weak : text,
                shown.c_str());

  // The strip itself: the rest of the row, under the box and the button.
  ImGui::SetCursorScreenPos(top);
  ImGui::SetItemAllowOverlap();
  // Being submitted last from the row's top, this button also leaves the cursor one row height
  // plus the item spacing further down, which is the step the clipper in draw_inspector_list
  // counts on.
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, inspector_row_height));
  ImGui::SetItemAllowOverlap();
  ui::record_item(row.label.c_str(), true, row.hover.c_str(), selected);
  // Without the `took` test, a click on the box or the cross could be replaced here by a selection
  // click.
  if (clicked && !took) {
    const ImGuiIO& io = ImGui::GetIO();
    action = InspectorClick{index, io.KeyShift, io.KeyCtrl};
  }
  // The popup attaches to the last submitted item, so this must follow the row's button.
  context_menu(row, selected, all_selected, action);
  ImGui::PopID();
}

}  // namespace

void draw_history_line(bool undo_available, bool redo_available, InspectorAction& action) {
  // This side must equal `buttons` in draw_inspector, which reserves the height for the line. With
  // a side of 26, a spacing of 8 and a right edge of 300, the first button starts at 240; a panel
  // too narrow for both starts them at 0.
  const float side = ImGui::GetFrameHeight() + 6.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(std::max(right - 2 * side - spacing, 0.0f));
  if (draw_icon_button("##history_undo", edit_icon_code(icon_undo), undo_available,
                       undo_available ? history_undo_tooltip : nothing_to_undo))
    action = InspectorUndo{};
  ImGui::SameLine();
  if (draw_icon_button("##history_redo", edit_icon_code(icon_redo), redo_available,
                       redo_available ? history_redo_tooltip : nothing_to_redo))
    action = InspectorRedo{};
}

void draw_inspector_list(const std::vector<InspectorRowInfo>& rows, const std::vector<InspectorRowId>& selected,
                         InspectorAction& action) {
  // Only the rows in view are drawn: a frame may carry hundreds of edits.
  ImGuiListClipper clipper;
  // The clipper needs the exact distance between rows: 24 plus, say, 4 of spacing gives 28.
  // Changing what draw_row occupies without changing this would misplace the rows when scrolling.
  clipper.Begin(static_cast<int>(rows.size()), inspector_row_height + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
      draw_row(rows[static_cast<size_t>(i)], static_cast<size_t>(i), selected, action);
  }
}

void draw_inspector(ProcessingTabState& tab, RollSession& roll, float list_height) {
  const std::optional<uint32_t> frame = inspected_frame(roll);
  const std::vector<InspectorRowInfo> rows =
      frame ? build_inspector_rows(roll, *frame) : std::vector<InspectorRowInfo>{};
  const UndoSnapshot now = capture_edit_snapshot(roll);
  const bool can_undo = undo_available(roll, now);
  const bool can_redo = redo_available(roll, now);
  // Runs after the rows are built, since it drops ids that no row has, and before drawing, so that
  // highlights and "Remove selected" use the tidied selection.
  keep_inspector_selection(roll, frame, rows);

  InspectorAction action;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const char* note = !frame ? no_frame_text : rows.empty() ? no_rows_text : nullptr;
  // A note takes its wrapped height. Rows take their full height up to list_height, beyond which
  // the inner child scrolls: five rows at 28 need 140, so a limit of 100 shows 100.
  const float list = note != nullptr
                         ? ImGui::CalcTextSize(note, nullptr, false, ImGui::GetContentRegionAvail().x).y
                         : std::min(static_cast<float>(rows.size()) * (inspector_row_height + spacing), list_height);
  // One child for the whole History, so that a click anywhere in it gives
  // it the keyboard focus.
  const float buttons = ImGui::GetFrameHeight() + 6.0f;  // the icon buttons' side
  // The outer child does not scroll, so everything drawn in it must be counted here: a heading of
  // 17, a list of 140, two spacings of 4 and buttons of 26 give 191.
  const float height = ImGui::GetTextLineHeightWithSpacing() + list + 2 * spacing + buttons;
  ImGui::BeginChild("##history", ImVec2(0, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The keys look at this before the next frame draws.
  tab.history_focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
  ui::text("History");
  if (note != nullptr) {
    ui::text_wrapped(note);
  } else {
    ImGui::BeginChild("##inspector_rows", ImVec2(0, list));
    const std::vector<InspectorRowId> selected = roll.inspector_row_selection;
    draw_inspector_list(rows, selected, action);
    ImGui::EndChild();
  }
  // Undo and Redo under the rows: the History ends where the side panel
  // does, so they stay where they are however many rows it lists.
  draw_history_line(can_undo, can_redo, action);
  ImGui::EndChild();
  if (std::holds_alternative<std::monostate>(action)) return;
  // A failed save stays on the roll, which the frame view shows.
  (void)carry_out_inspector_action(roll, frame, rows, action);
}

}  // namespace ostrel::gui
