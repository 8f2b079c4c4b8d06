// Clicks for the history's tests: a widget found by its label among those
// drawn after another (a card's buttons come after its title).
#pragma once

#include "headless_ui.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace ostrel::gui::testing {

// How many widgets of this label the last frame drew.
inline size_t count_labelled(const HeadlessUi& ui, std::string_view label) {
  const auto& w = ui.widgets().widgets();
  return static_cast<size_t>(std::count_if(w.begin(), w.end(), [&](const auto& r) { return r.label == label; }));
}

// Frames until every listed roll's preview has come or failed, so that the
// cards keep their heights while a test clicks them.
inline void wait_for_previews(HeadlessUi& ui) {
  const auto arrived = [&] {
    const AppState& s = ui.state();
    for (const auto& e : s.library_rolls) {
      const auto it = s.roll_previews.by_folder.find(e.folder);
      if (it == s.roll_previews.by_folder.end() || it->second.state == RollPreview::State::not_loaded) return false;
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
  ui.state().history.open = true;
  ui.state().history.slide = 1.0f;
  ui.settle();
  wait_for_previews(ui);
  ui.settle();
}

// False when either is not drawn, or the widget is disabled. The pointer
// is put on the widget and, as a person aims again when a line above it
// comes or goes (a notice that ends on the clock, a preview that arrives),
// the button is pressed only once a frame has drawn it under the pointer.
inline bool click_after(HeadlessUi& ui, std::string_view after, std::string_view label) {
  wait_for_previews(ui);
  ui.settle();
  const auto find = [&]() -> std::optional<ui::RecordedWidget> {
    const auto& w = ui.widgets().widgets();
    auto it = std::find_if(w.begin(), w.end(), [&](const auto& r) { return r.label == after; });
    if (it == w.end()) return std::nullopt;
    it = std::find_if(it, w.end(), [&](const auto& r) { return r.label == label; });
    if (it == w.end()) return std::nullopt;
    return *it;
  };
  ImGuiIO& io = ImGui::GetIO();
  for (int aim = 0; aim < 20; ++aim) {
    const auto target = find();
    if (!target || !target->enabled) return false;
    const ImVec2 at((target->min.x + target->max.x) / 2, (target->min.y + target->max.y) / 2);
    io.MousePos = at;
    ui.frame();
    const auto now = find();
    if (!now || !now->enabled || at.x < now->min.x || at.x > now->max.x || at.y < now->min.y || at.y > now->max.y)
      continue;
    io.MouseDown[0] = true;
    ui.frame();
    io.MouseDown[0] = false;
    ui.frame();
    return true;
  }
  return false;
}

}  // namespace ostrel::gui::testing
