#include "gui/app/welcome_view.h"

#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>

#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

void draw_grid(const char* id, const auto& rows) {
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return;
  for (const auto& [key, description] : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::text(key);
    ImGui::TableNextColumn();
    ui::text(description);
  }
  ImGui::EndTable();
}

float text_width(std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }

// A fixed-fit table of two columns: each as wide as its widest text, with
// the cell padding on both sides of each.
float grid_width(const auto& rows) {
  float key = 0.0f, description = 0.0f;
  for (const auto& [k, d] : rows) {
    key = std::max(key, text_width(k));
    description = std::max(description, text_width(d));
  }
  return key + description + 4.0f * ImGui::GetStyle().CellPadding.x;
}

constexpr float tables_gap = 40.0f;

}  // namespace

float welcome_side_by_side_width(const ShortcutRows& rows) {
  const float corrections = std::max(
      {grid_width(correction_key_rows()), text_width(correction_keys_title), text_width(correction_keys_note)});
  return grid_width(rows) + tables_gap + corrections;
}

WelcomePlacement welcome_placement(bool wide, float view_width, float view_height, float content_width) {
  WelcomePlacement p;
  p.column_width = std::min(std::max(wide ? 680.0f : 340.0f, content_width), view_width);
  p.left = std::max(0.0f, (view_width - p.column_width) / 2.0f);
  p.top = std::max(0.0f, (view_height - (wide ? 390.0f : 620.0f)) / 2.0f);
  return p;
}

std::string roll_without_frames_text(bool deleted, bool undoable, bool redetectable) {
  constexpr std::string_view by_hand = "A right click on the strip on the Scan tab adds a frame by hand.";
  if (!deleted) {
    return redetectable ? "No frames were found on this roll. Re-run frame detection on the Scan tab looks again; a "
                          "right click on the strip there adds a frame by hand."
                        : fmt::format("No frames were found on this roll. {}", by_hand);
  }
  const std::string_view gone = "All of this roll's frames were deleted.";
  // A re-run at the roll's own Aspect leaves deleted frames out; only
  // another Aspect looks for them again.
  constexpr std::string_view rerun =
      "Re-run frame detection at another Aspect on the Scan tab finds frames there again.";
  if (undoable && redetectable) return fmt::format("{} Ctrl+Z brings them back with their edits. {}", gone, rerun);
  if (undoable) return fmt::format("{} Ctrl+Z brings them back with their edits.", gone);
  if (redetectable) return fmt::format("{} {}", gone, rerun);
  return fmt::format("{} {}", gone, by_hand);
}

void draw_shortcut_table(const ShortcutRows& rows) { draw_grid("##shortcuts", rows); }

void draw_correction_keys() {
  ui::text(correction_keys_title);
  ui::text(correction_keys_note);
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  draw_grid("##correction_keys", correction_key_rows());
}

void draw_welcome_placeholder(bool wide, bool scan_running, const ShortcutRows& rows) {
  const ImVec2 room = ImGui::GetContentRegionAvail();
  // Side by side, the tables keep their width: where that does not fit,
  // they are stacked, so that nothing runs out of the view.
  const float side_by_side = welcome_side_by_side_width(rows);
  if (side_by_side > room.x) wide = false;
  const WelcomePlacement p = welcome_placement(wide, room.x, room.y, wide ? side_by_side : 0.0f);
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + p.left, ImGui::GetCursorPosY() + p.top));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + p.column_width);
  ImGui::PushFont(font(FontFace::regular, 16.0f));
  ui::text(scan_running ? welcome_scan_running_text : welcome_start_text);
  ImGui::PopFont();
  // Side by side, the tables take the width they need rather than wrap
  // inside the column; stacked, they wrap in it.
  if (wide) ImGui::PushTextWrapPos(-1.0f);
  ImGui::Dummy(ImVec2(0.0f, 18.0f));
  ui::text(shortcuts_title);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (wide) {
    ImGui::BeginGroup();
    draw_shortcut_table(rows);
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, tables_gap);
    ImGui::BeginGroup();
    draw_correction_keys();
    ImGui::EndGroup();
  } else {
    draw_shortcut_table(rows);
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    draw_correction_keys();
  }
  if (wide) ImGui::PopTextWrapPos();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
}

}  // namespace ostrel::gui
