// Clicks for the history's tests: a widget found by its label among those
// drawn after another (a card's buttons come after its title).
#pragma once

#include "headless_ui.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

namespace ostrel::gui::testing {

// Frames until every listed roll's preview has come or failed, so that the
// cards keep their heights while a test clicks them.
inline void wait_for_previews(HeadlessUi& ui) {
  const auto arrived = [&] {
    const AppState& s = ui.state();
    for (const auto& e : s.library_rolls) {
      const auto it = s.roll_previews.find(e.folder);
      if (it == s.roll_previews.end() || it->second.state == RollPreview::State::not_loaded) return false;
    }
    return true;
  };
  for (int i = 0; i < 4000 && !arrived(); ++i) {
    ui.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(arrived()) << "the previews never came";
}

inline void show_history(HeadlessUi& ui) {
  ui.state().history_open = true;
  ui.state().history_slide = 1.0f;
  ui.settle();
  wait_for_previews(ui);
  ui.settle();
}

// False when either is not drawn, or the widget is disabled.
inline bool click_after(HeadlessUi& ui, std::string_view after, std::string_view label) {
  wait_for_previews(ui);
  ui.settle();
  const auto& w = ui.widgets().widgets();
  auto it = std::find_if(w.begin(), w.end(), [&](const auto& r) { return r.label == after; });
  if (it == w.end()) return false;
  it = std::find_if(it, w.end(), [&](const auto& r) { return r.label == label; });
  if (it == w.end() || !it->enabled) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
  ui.frame();
  io.MouseDown[0] = true;
  ui.frame();
  io.MouseDown[0] = false;
  ui.frame();
  return true;
}

}  // namespace ostrel::gui::testing
