// What the person did over the focus view in one update, as its drawing saw
// it, and the step that carries it out on the roll: the zoom, pan and fit,
// the render and heal work the new zoom calls for (focus_work.h), the scan
// tiles the picture lacked, a heal spot added or removed or the neutral
// pick (focus_edits.h), and the heal size. draw_focus_view (focus_view.h)
// returns the action; carry_out_focus_action makes it so, after the
// drawing. Interface thread.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/roll/scan_tiles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace ostrel::gui {

struct FocusCanvas;    // focus_view.h
struct FocusGeometry;  // focus_geometry.h

// A press on the frame: the neutral pick at, or a new heal spot at, a point
// (u, v) of the unturned frame; or the roll's heal spot at an index removed.
struct FocusPickNeutral {
  std::array<float, 2> uv{};
};
struct FocusAddSpot {
  std::array<float, 2> uv{};
};
struct FocusRemoveSpot {
  size_t spot = 0;
};
using FocusPress = std::variant<std::monostate, FocusPickNeutral, FocusAddSpot, FocusRemoveSpot>;

struct FocusAction {
  // The view's rectangle and the screen's pixels per point, as drawn.
  std::array<float, 2> view_min{};
  std::array<float, 2> view_size{};
  float pixels_per_point = 1.0f;
  bool fit = false;                             // the fit button
  float scroll = 0.0f;                          // the wheel over the view, in points
  std::optional<std::array<float, 2>> pointer;  // where the wheel zooms about, when known
  std::array<float, 2> drag{};                  // a drag's move, which pans
  FocusPress press;
  bool smaller = false;  // [ in heal mode
  bool larger = false;   // ] in heal mode
  // The full-resolution scan tiles the picture wanted and the cache lacked.
  std::vector<TileKey> missing_tiles;
};

// The height of the roll's scan in level-0 rows; 0 without a scan.
float focus_scan_height(const RollSession& roll);

// Where the frame at `index` of the roll's list stands in the view, at the
// roll's zoom and pan, turned as it is shown.
FocusGeometry focus_view_geometry(const RollSession& roll, size_t index, std::array<float, 2> view_min,
                                  std::array<float, 2> view_size);

// Carries out the update's action for the frame at `index`, in the order
// the view has always kept: fit, zoom and pan (the pan held to the frame),
// the work the zoom calls for, the tiles asked for, the press, the heal
// size. A failed save stays on the roll, which the frame view shows. Asks
// for the next frame when the view changed, and for one a little later
// while tiles are awaited.
void carry_out_focus_action(const FocusCanvas& canvas, RollSession& roll, size_t index, const FocusAction& action);

}  // namespace ostrel::gui
