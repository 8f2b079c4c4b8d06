#include "gui/library/about_library.h"

#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <imgui.h>

namespace ostrel::gui {

void draw_about_header() {
  ImGui::Dummy(ImVec2(0, 4));
  heading_text("Ostrel");
  ui::text(about_tagline);
  ImGui::Dummy(ImVec2(0, 4));
}

void draw_library_location_row(const std::optional<std::string>& refusal, LibraryRequest& request,
                               const std::optional<library::LibraryLocation>& location, bool marker_missing) {
  const bool enabled = !refusal.has_value();
  const char* change_hover = enabled ? change_library_hover : refusal->c_str();
  if (ui::button(change_library_label, ImVec2(0, 0), enabled, change_hover)) request = LibraryRequest::change;
  if (location && location->elsewhere) {
    ImGui::SameLine();
    const char* default_hover = enabled ? use_default_hover : refusal->c_str();
    if (ui::button(use_default_label, ImVec2(0, 0), enabled, default_hover)) request = LibraryRequest::use_default;
  }
  // Looking at the folder changes nothing, so no blocker holds it back.
  if (!marker_missing) {
    ImGui::SameLine();
    if (ui::button(show_library_label)) request = LibraryRequest::show;
  }
}

void draw_library_section(const std::optional<std::string>& refusal, LibraryRequest& request,
                          const std::optional<library::LibraryLocation>& location, bool marker_missing,
                          TypedFolder* typed, const std::optional<std::string>& show_note) {
  strong_text("Library");
  ui::text(library_purpose_text);  // wrapped where the window wraps its lines
  space(2);
  if (location) {
    const std::string path = location->folder.string();
    ImGui::PushFont(font(FontFace::mono, mono_points));
    ImGui::PushTextWrapPos(-1.0f);  // one line: a path is not cut at its spaces
    ImGui::TextUnformatted(path.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ui::record_item(path.c_str(), true, path.c_str());  // the whole path, also where the line is cut
    if (marker_missing) red_text(library_missing_text);
  }
  space(2);
  draw_library_location_row(refusal, request, location, marker_missing);
  if (show_note) ui::text_wrapped(*show_note);
  // Typed in place of a chooser; held back, as "Change…" is, while the
  // library must not move.
  if (typed != nullptr) {
    space(2);
    ImGui::BeginDisabled(refusal.has_value());
    if (draw_typed_folder_row("##typed_library_folder", *typed, typed_library_hint) && !refusal)
      request = LibraryRequest::use_typed;
    ImGui::EndDisabled();
  }
  space(2);
  ui::text(library_disk_text);
}

}  // namespace ostrel::gui
