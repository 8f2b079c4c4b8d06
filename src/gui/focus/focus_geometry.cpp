/*
 * Works out where the focused frame stands on the screen and takes points on the screen back to
 * the frame and the scan. Zoom 1 means fitted into the view, and the pan is the offset of the
 * image's centre from the view's centre. Zooming changes only those two values, so the geometry
 * has to be worked out again afterwards, which also clamps the pan.
 */
#include "gui/focus/focus_geometry.h"

#include "gui/roll/frame_orientation_steps.h"

#include <algorithm>
#include <cmath>

namespace ostrel::gui {

FocusGeometry focus_geometry(std::array<float, 2> view_min, std::array<float, 2> view_size, float pitch,
                             float scan_height, uint8_t code, float zoom, std::array<float, 2> pan) {
  FocusGeometry g;
  const bool quarter = (code & 1) != 0;
  g.source_width = quarter ? scan_height : pitch;
  g.source_height = quarter ? pitch : scan_height;
  const float aspect = g.source_width > 0.0f ? g.source_height / g.source_width : 1.0f;
  // Both limits are widths, so the height limit is divided by the aspect first. A 3000 × 2000
  // frame in a 664 × 364 view gets min(300 / 0.667, 600) = 450 points.
  float fitted = std::min((view_size[1] - 2.0f * focus_margin) / aspect, view_size[0] - 2.0f * focus_margin);
  if (!(fitted >= 1.0f)) fitted = 1.0f;
  g.width = fitted * zoom;
  g.height = g.width * aspect;
  g.pan = {std::clamp(pan[0], -g.width / 2.0f, g.width / 2.0f), std::clamp(pan[1], -g.height / 2.0f, g.height / 2.0f)};
  const float cx = view_min[0] + view_size[0] / 2.0f + g.pan[0];
  const float cy = view_min[1] + view_size[1] / 2.0f + g.pan[1];
  g.min = {cx - g.width / 2.0f, cy - g.height / 2.0f};
  return g;
}

void zoom_focus_at(float& zoom, std::array<float, 2>& pan, float scroll, std::optional<std::array<float, 2>> pointer,
                   std::array<float, 2> view_centre) {
  if (!(zoom > 0.0f)) zoom = 1.0f;
  const float next = std::clamp(zoom * std::exp(0.002f * scroll), focus_zoom_min, focus_zoom_max);
  if (pointer) {
    const float k = next / zoom;
    // The image's centre moves to k times its distance from the pointer. With the view's centre at
    // 100, no pan, the pointer at 150 and k = 2, the pan becomes 150 - 2 × 50 - 100 = -50.
    for (size_t i = 0; i < 2; ++i)
      pan[i] = (*pointer)[i] - k * ((*pointer)[i] - (pan[i] + view_centre[i])) - view_centre[i];
  }
  zoom = next;
}

uint64_t focus_level(float source_width, float shown_width, float pixels_per_point) {
  const float per_pixel = source_width / (pixels_per_point * shown_width);
  if (!(per_pixel > 1.0f)) return 0;
  // 6000 scan pixels over 600 points at 2 pixels each make 5 per screen pixel, and floor(log2 5) =
  // 2.
  const float level = std::floor(std::log2(per_pixel));
  return static_cast<uint64_t>(std::clamp(level, 0.0f, static_cast<float>(focus_level_max)));
}

float step_heal_size(float size, bool smaller, bool larger) {
  if (smaller == larger) return size;
  return std::clamp(smaller ? size * 0.8695652f : size * 1.15f, heal_size_min, heal_size_max);
}

std::array<float, 2> shown_to_frame(uint8_t code, std::array<float, 2> shown) {
  return unoriented_point(code, shown[0], shown[1]);
}

std::array<float, 2> frame_to_scan(std::array<float, 2> uv, float centre, float pitch, float scan_height) {
  return {std::max(0.0f, centre - pitch / 2.0f + uv[0] * pitch), std::max(0.0f, uv[1] * scan_height)};
}

std::optional<size_t> spot_under_pointer(std::span<const ShownSpot> shown, std::array<float, 2> pointer) {
  for (size_t i = shown.size(); i-- > 0;) {
    const float dx = shown[i].centre[0] - pointer[0];
    const float dy = shown[i].centre[1] - pointer[1];
    if (std::sqrt(dx * dx + dy * dy) <= std::max(6.0f, shown[i].radius)) return i;
  }
  return std::nullopt;
}

}  // namespace ostrel::gui
