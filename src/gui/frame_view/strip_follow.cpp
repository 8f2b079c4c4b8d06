#include "gui/frame_view/strip_follow.h"

#include <algorithm>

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

}  // namespace ostrel::gui
