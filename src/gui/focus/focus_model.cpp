#include "gui/focus/focus_model.h"

#include "gui/focus/focus_edits.h"
#include "gui/focus/focus_geometry.h"
#include "gui/focus/focus_view.h"
#include "gui/focus/focus_work.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_window_steps.h"

#include <chrono>

namespace ostrel::gui {
namespace {

// The press, already turned by the drawing into a point of the frame or a
// spot of the list, on the geometry the person saw.
void carry_out_press(RollSession& roll, uint32_t frame, const FocusPress& press) {
  // A failed save stays on the roll, which the frame view shows.
  if (const auto* pick = std::get_if<FocusPickNeutral>(&press)) {
    (void)pick_neutral_on_frame(roll, frame, pick->uv, scan_tile_reader(roll));
  } else if (const auto* remove = std::get_if<FocusRemoveSpot>(&press)) {
    if (remove->spot < roll.session.heal_spots.size()) (void)remove_heal_spot(roll, remove->spot);
  } else if (const auto* add = std::get_if<FocusAddSpot>(&press)) {
    if (roll.scan) (void)add_heal_spot(roll, frame, add->uv, scan_window_reader(*roll.scan));
  }
}

}  // namespace

float focus_scan_height(const RollSession& roll) {
  return roll.scan && roll.scan->layout ? static_cast<float>(roll.scan->layout->height()) : 0.0f;
}

FocusGeometry focus_view_geometry(const RollSession& roll, size_t index, std::array<float, 2> view_min,
                                  std::array<float, 2> view_size) {
  const uint8_t code = frame_orientation_code(roll, roll.frames[index].number);
  // A frame a stopped scan cut is laid out as narrow as its columns are.
  return focus_geometry(view_min, view_size, frame_picture_width(roll, roll.frames[index]), focus_scan_height(roll),
                        code, roll.focus_zoom, roll.focus_pan);
}

void carry_out_focus_action(const FocusCanvas& canvas, RollSession& roll, size_t index, const FocusAction& action) {
  // A view with no room drew nothing, and no action came from it.
  if (index >= roll.frames.size() || !(action.view_size[0] > 0.0f) || !(action.view_size[1] > 0.0f)) return;
  const uint32_t n = roll.frames[index].number;
  const float zoom_before = roll.focus_zoom;
  const std::array<float, 2> pan_before = roll.focus_pan;
  const float size_before = roll.heal_size;

  if (action.fit) {
    roll.focus_zoom = 1.0f;
    roll.focus_pan = {};
  }
  if (action.scroll != 0.0f) {
    const std::array<float, 2> centre{action.view_min[0] + action.view_size[0] / 2.0f,
                                      action.view_min[1] + action.view_size[1] / 2.0f};
    zoom_focus_at(roll.focus_zoom, roll.focus_pan, action.scroll, action.pointer, centre);
  }
  roll.focus_pan[0] += action.drag[0];
  roll.focus_pan[1] += action.drag[1];
  const FocusGeometry g = focus_view_geometry(roll, index, action.view_min, action.view_size);
  roll.focus_pan = g.pan;

  // The work this zoom calls for.
  const uint8_t code = frame_orientation_code(roll, n);
  const uint64_t level = focus_level(g.source_width, g.width, action.pixels_per_point);
  const uint64_t requested = focus_request_level(level);
  (void)send_focus_render(roll, n, requested, code);
  (void)keep_focus_heal_preview(roll, n, requested, canvas.repaint);
  if (level == 0) keep_focus_heal_tiles(roll, canvas.textures, n, canvas.repaint);
  if (canvas.tiles && !action.missing_tiles.empty()) canvas.tiles->request(action.missing_tiles);

  const bool pressed = !std::holds_alternative<std::monostate>(action.press);
  carry_out_press(roll, n, action.press);
  if (action.smaller || action.larger) roll.heal_size = step_heal_size(roll.heal_size, action.smaller, action.larger);

  // The drawing showed the view as it stood before the action: the next
  // frame shows what it changed.
  if (pressed || roll.focus_zoom != zoom_before || roll.focus_pan != pan_before || roll.heal_size != size_before)
    canvas.repaint();
  if (!action.missing_tiles.empty()) canvas.repaint.after(std::chrono::milliseconds(100));
}

}  // namespace ostrel::gui
