#include "gui/library/about_library.h"

#include "gui/app/notices.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"

#include <imgui.h>

namespace ostrel::gui {

void draw_about_header() {
  ImGui::Dummy(ImVec2(0, 4));
  heading_text("Ostrel");
  ui::text(about_tagline);
  ImGui::Dummy(ImVec2(0, 4));
}

void draw_library_location_row(const std::optional<std::string>& refusal, LibraryRequest& request,
                               const std::optional<library::LibraryLocation>& location) {
  const bool enabled = !refusal.has_value();
  const char* change_hover = enabled ? change_library_hover : refusal->c_str();
  if (ui::button(change_library_label, ImVec2(0, 0), enabled, change_hover)) request = LibraryRequest::change;
  if (location && location->elsewhere) {
    ImGui::SameLine();
    const char* default_hover = enabled ? use_default_hover : refusal->c_str();
    if (ui::button(use_default_label, ImVec2(0, 0), enabled, default_hover)) request = LibraryRequest::use_default;
  }
}

}  // namespace ostrel::gui
