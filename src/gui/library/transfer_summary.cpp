/*
 * Turns the counts of a finished import or export into text lines and draws one row of the choice
 * list. The row's label comes from the same joining function that is offered to callers on its
 * own.
 */
#include "gui/library/transfer_summary.h"

#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {

std::vector<std::string> transfer_summary_lines(const std::vector<TransferCategory>& categories) {
  std::vector<std::string> lines;
  for (const TransferCategory& c : categories) {
    std::vector<std::string> parts;
    // A count of 0 adds no part, and a category without parts gets no line: 3 added, 0 replaced, 2
    // already here reads "Scans: 3 added, 2 already here".
    if (c.added != 0) parts.push_back(fmt::format("{} added", c.added));
    if (c.replaced != 0) parts.push_back(fmt::format("{} replaced", c.replaced));
    if (c.already_here != 0) parts.push_back(fmt::format("{} already here", c.already_here));
    if (parts.empty()) continue;
    lines.push_back(fmt::format("{}: {}", c.name, fmt::join(parts, ", ")));
  }
  return lines;
}

std::string transfer_choice_label(std::string_view name, const std::vector<std::string>& details) {
  if (details.empty()) return std::string(name);
  return fmt::format("{}  ·  {}", name, fmt::join(details, "  ·  "));
}

bool transfer_choice_row_contents(std::string_view name, bool& chosen, const std::vector<std::string>& details,
                                  bool show_extra, bool hide_extra, std::string_view extra) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  // By ImGui's convention the text from "##" on is not drawn and serves only the widget's
  // identity.
  const std::string label = transfer_choice_label(name, details) + "##" + std::string(name);
  const bool clicked = ui::tick_box(label.c_str(), &chosen);
  if (show_extra && !hide_extra) ui::text_wrapped(extra);
  ImGui::PopStyleVar();
  return clicked;
}

}  // namespace ostrel::gui
