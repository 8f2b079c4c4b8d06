// Which recorded widgets a photographer would see drawn over one another:
// the parts of their rectangles that show (inside the clip rectangle each
// was drawn under) and that cross by more than half a point either way.
// A widget lying wholly inside another is part of it (a row's switch, a
// label recorded under its text and its control), not drawn over it.
#pragma once

#include "gui/widgets/ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui::testing {

struct ShownRect {
  ImVec2 min;
  ImVec2 max;
};

// The part of the widget that shows; none when nothing of it does.
inline std::optional<ShownRect> shown_rect(const ui::RecordedWidget& w) {
  const ImVec2 min(std::max(w.min.x, w.clip_min.x), std::max(w.min.y, w.clip_min.y));
  const ImVec2 max(std::min(w.max.x, w.clip_max.x), std::min(w.max.y, w.clip_max.y));
  if (max.x - min.x < 1.0f || max.y - min.y < 1.0f) return std::nullopt;
  return ShownRect{min, max};
}

// Every pair of shown widgets, among those whose shown part starts at or
// right of `left`, that stands over another, as "a / b" lines.
inline std::vector<std::string> overlapping_widgets(const std::vector<ui::RecordedWidget>& widgets, float left) {
  struct Shown {
    const ui::RecordedWidget* widget;
    ShownRect rect;
  };
  std::vector<Shown> shown;
  for (const ui::RecordedWidget& w : widgets)
    if (const auto r = shown_rect(w); r && r->min.x >= left) shown.push_back({&w, *r});
  std::vector<std::string> pairs;
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const ShownRect& a = shown[i].rect;
      const ShownRect& b = shown[j].rect;
      const float across = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
      const float down = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
      const auto inside = [](const ShownRect& in, const ShownRect& out) {
        return in.min.x >= out.min.x - 0.5f && in.min.y >= out.min.y - 0.5f && in.max.x <= out.max.x + 0.5f &&
               in.max.y <= out.max.y + 0.5f;
      };
      if (across > 0.5f && down > 0.5f && !inside(a, b) && !inside(b, a))
        pairs.push_back(fmt::format("\"{}\" ({:.0f},{:.0f})-({:.0f},{:.0f}) / \"{}\" ({:.0f},{:.0f})-({:.0f},{:.0f})",
                                    shown[i].widget->label, a.min.x, a.min.y, a.max.x, a.max.y, shown[j].widget->label,
                                    b.min.x, b.min.y, b.max.x, b.max.y));
    }
  }
  return pairs;
}

}  // namespace ostrel::gui::testing
