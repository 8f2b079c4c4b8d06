/*
 * Computes the rectangle the panels leave clear.
 */
#include "gui/widgets/view_region.h"

#include <algorithm>

namespace ostrel::gui {

float view_left_inset(float slide) { return std::max(16.0f, 14.0f + 496.0f * slide); }

ViewRegion visible_region(ImVec2 pos, ImVec2 size, float left_inset, float right_reserve) {
  const float left = pos.x + left_inset;
  // At x 0, width 800 and 510 kept on both sides, right is 290 and rises to 510: width zero, not
  // negative.
  return ViewRegion{ImVec2(left, pos.y), ImVec2(std::max(left, pos.x + size.x - right_reserve), pos.y + size.y)};
}

}  // namespace ostrel::gui
