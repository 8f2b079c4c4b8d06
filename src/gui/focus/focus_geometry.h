// Where the focus view puts its frame and how the pointer maps onto it: the
// fitted and zoomed size with 32 points clear on every side, the pan held
// so that the frame's centre stays within half its shown size of the view's
// centre, zoom about the pointer, the pyramid level the zoom calls for, the
// heal size keys, and the way back from a point on the shown frame to scan
// pixels. Pure arithmetic, any thread.
#pragma once

#include "records/frame_records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::gui {

inline constexpr float focus_margin = 32.0f;
inline constexpr float focus_zoom_min = 0.1f;
inline constexpr float focus_zoom_max = 24.0f;
inline constexpr float heal_size_min = 4.0f;
inline constexpr float heal_size_max = 200.0f;
inline constexpr uint64_t focus_level_max = 4;

// The frame as the view shows it, in screen points.
struct FocusGeometry {
  float source_width = 0.0f;   // scan pixels along the shown width
  float source_height = 0.0f;  // and along the shown height
  float width = 0.0f;          // shown size
  float height = 0.0f;
  std::array<float, 2> min{};  // the image rectangle's top-left corner
  std::array<float, 2> pan{};  // the pan as held
};

// The frame is `pitch` scan pixels along the roll and `scan_height` across;
// an odd number of quarter turns in `code` swaps them. `pan` is clamped
// to ± half the shown size.
FocusGeometry focus_geometry(std::array<float, 2> view_min, std::array<float, 2> view_size, float pitch,
                             float scan_height, uint8_t code, float zoom, std::array<float, 2> pan);

// A vertical scroll of `scroll` points: the zoom times e^(0.002 × scroll),
// within 0.1 and 24; with a pointer, the pan keeps the point under it put.
void zoom_focus_at(float& zoom, std::array<float, 2>& pan, float scroll, std::optional<std::array<float, 2>> pointer,
                   std::array<float, 2> view_centre);

// The pyramid level for the shown frame: 0 while a scan pixel covers at
// most one screen pixel (`pixels_per_point` of them to a point), else
// floor(log2(scan pixels per screen pixel)), at most 4.
uint64_t focus_level(float source_width, float shown_width, float pixels_per_point);
// The level the frame processor is asked for: level 0 is drawn from the
// scan's own tiles, so at least 1.
inline uint64_t focus_request_level(uint64_t level) { return level < 1 ? 1 : level; }

// One interface frame's [ and ] presses: only [ divides by 1.15, only ]
// multiplies by 1.15, both or neither leave it; within 4 and 200.
float step_heal_size(float size, bool smaller, bool larger);

// A point of the image rectangle (0..1 each way, as shown) back on the
// unturned frame (0..1 along the roll and across the film).
std::array<float, 2> shown_to_frame(uint8_t code, std::array<float, 2> shown);

// The level-0 scan pixel of a point on the unturned frame: x from the
// frame's left edge (centre - pitch / 2), y from the top; never negative.
std::array<float, 2> frame_to_scan(std::array<float, 2> uv, float centre, float pitch, float scan_height);

// The spot under the pointer: the last in `spots` whose shown centre lies
// within max(6 points, its shown radius); `shown` gives each spot's centre
// and radius in screen points.
struct ShownSpot {
  std::array<float, 2> centre{};
  float radius = 0.0f;
};
std::optional<size_t> spot_under_pointer(std::span<const ShownSpot> shown, std::array<float, 2> pointer);

}  // namespace ostrel::gui
