/*
 * Wraps ImGui's modal popup and its font and colour stacks into the calls that dialogs share. Each
 * text style pushes its font or colour, draws through ui::text and pops again, so none leaks into
 * what the caller draws next.
 */
#include "gui/widgets/dialog_text.h"

#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <string>

namespace ostrel::gui {

bool begin_modal(std::string_view title, ImGuiWindowFlags extra) {
  // ImGui needs a terminated string, which a string_view does not promise.
  const std::string id(title);
  // Opens the popup whenever it is found closed, not just once, so a caller must stop calling this
  // when its dialog is done or the modal comes back.
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of one half puts the window's middle on the centre, and setting it in every frame
  // keeps it there as the window resizes itself to its content.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  const bool shown = ImGui::BeginPopupModal(
      id.c_str(), nullptr,
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings | extra);
  // When false, no popup was begun, so the keyboard is left alone and the caller must not call
  // EndPopup.
  if (shown) {
    ui::mark_dialog_window();
    // Its Escape is for the caller to answer (ui::escape_here).
    ui::hold_keyboard();
  }
  return shown;
}

void heading_text(std::string_view s) {
  ImGui::PushFont(font(FontFace::bold, heading_points));
  ui::text(s);
  ImGui::PopFont();
}

void strong_text(std::string_view s, float points) {
  ImGui::PushFont(font(FontFace::bold, points > 0.0f ? points : body_points));
  ui::text(s);
  ImGui::PopFont();
}

void weak_text(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text(s);
  ImGui::PopStyleColor();
}

void small_text(std::string_view s) {
  ImGui::PushFont(font(FontFace::regular, small_points));
  ui::text(s);
  ImGui::PopFont();
}

void mono_text(std::string_view s, bool strong) {
  ImGui::PushFont(font(FontFace::mono, mono_points));
  // The same flag guards push and pop, which keeps the colour stack balanced.
  if (strong) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ui::text(s);
  if (strong) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void red_text(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f));
  ui::text(s);
  ImGui::PopStyleColor();
}

// ImGui adds the style's item spacing after this item as well, so the visible gap is larger than
// `points`.
void space(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

}  // namespace ostrel::gui
