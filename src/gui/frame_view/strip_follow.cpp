#include "gui/frame_view/strip_follow.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

std::optional<StripFit> follow_strip(StripFollow follow, ImVec2 size, uint32_t columns, uint32_t height) {
  if (follow == StripFollow::none) return std::nullopt;
  std::optional<StripFit> whole = fit_strip(size, columns, height);
  if (!whole || follow == StripFollow::whole_roll || height == 0) return whole;
  const float inner_h = size.y - 2.0f * strip_fit_margin;
  const float full_height = std::clamp(inner_h / static_cast<float>(height), strip_zoom_min, strip_zoom_max);
  // Short enough to be shown whole at its full height.
  if (whole->zoom >= full_height) return whole;
  StripFit end;
  end.zoom = full_height;
  end.pan = {size.x - strip_fit_margin - full_height * static_cast<float>(columns),
             strip_fit_margin + (inner_h - full_height * static_cast<float>(height)) / 2.0f};
  return end;
}

void scroll_strip_to_frame(TileViewer& viewer, float center_x) {
  const ScreenRect& drawn = viewer.draw_rect;
  const ScreenRect& visible = viewer.visible_rect;
  if (!std::isfinite(drawn.min_x) || !std::isfinite(drawn.max_x) || !std::isfinite(visible.min_x) ||
      !std::isfinite(visible.max_x))
    return;
  // The roll's first column stands at the drawn rectangle's left.
  const float half = viewer.frame_length * 0.5f * viewer.zoom;
  const float centre = drawn.min_x + viewer.zoom * center_x;
  float dx = 0.0f;
  if (visible.min_x + frame_scroll_margin > centre - half) dx = (visible.min_x + frame_scroll_margin) - (centre - half);
  else if (visible.max_x - frame_scroll_margin < centre + half)
    dx = -((centre + half) - (visible.max_x - frame_scroll_margin));
  if (dx == 0.0f || !std::isfinite(dx)) return;
  viewer.pan[0] += dx;
  // Where the roll now stands, for a second step before the next drawing.
  viewer.draw_rect.min_x += dx;
  viewer.draw_rect.max_x += dx;
  viewer.follow = StripFollow::none;
}

}  // namespace ostrel::gui
