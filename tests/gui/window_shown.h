// Whether the last frame drew a toolkit window with this title: the
// recorder sees widgets and text, not window titles.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

namespace ostrel::gui::testing {

inline bool window_shown(std::string_view title) {
  const ImGuiWindow* w = ImGui::FindWindowByName(std::string(title).c_str());
  return w != nullptr && w->Active;
}

}  // namespace ostrel::gui::testing
