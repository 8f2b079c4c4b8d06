// Where the frame view's content stands. The view fills the window's work
// area under the scan history panel, which slides in over its left side,
// and under the side panel on its right; its visible region is the part
// those panels leave clear. The roll is fitted into the visible region and
// its fit button stands at that region's lower-right corner; the welcome
// text and the frame grid are laid out inside it too.
#pragma once

#include <imgui.h>

namespace ostrel::gui {

// Kept clear on the view's right side for the side panel.
inline constexpr float view_right_reserve = 510.0f;
// The roll strip's fit button.
inline constexpr const char* scan_fit_id = "scan_fit";

// The view's left side kept clear for the scan history panel, whose slide-in
// runs from 0 (closed) to 1 (open): the larger of 16 and 14 + 496 × slide.
float view_left_inset(float slide);

struct ViewRegion {
  ImVec2 min, max;
  [[nodiscard]] ImVec2 size() const { return ImVec2(max.x - min.x, max.y - min.y); }
};

// From (left + left_inset, top) to (max(left + left_inset, right −
// right_reserve), bottom) of the view at `pos` of `size`.
ViewRegion visible_region(ImVec2 pos, ImVec2 size, float left_inset, float right_reserve);

}  // namespace ostrel::gui
