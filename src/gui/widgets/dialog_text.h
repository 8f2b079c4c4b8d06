// The text styles and the modal frame that the window's questions and
// notices share: heading, strong and weak text, and a modal without a close
// button that ignores clicks beside it.
#pragma once

#include <imgui.h>

#include <string_view>

namespace ostrel::gui {

// Opens the modal on its first frame and begins it centred on the screen,
// holding the keyboard (keyboard_hold.h); the caller ends it with
// ImGui::EndPopup when this returns true, and answers Escape where the modal
// has a Cancel (ui::escape_here).
bool begin_modal(std::string_view title, ImGuiWindowFlags extra = 0);

void heading_text(std::string_view s);
void strong_text(std::string_view s, float points = 0.0f);  // 0: the body size
void weak_text(std::string_view s);
void small_text(std::string_view s);
void mono_text(std::string_view s, bool strong = false);
void red_text(std::string_view s);
// A vertical space of `points`.
void space(float points);

}  // namespace ostrel::gui
