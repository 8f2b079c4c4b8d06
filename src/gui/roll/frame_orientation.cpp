#include "gui/roll/frame_orientation.h"

#include "base/orientation_code.h"
#include "gui/focus/focus_work.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history.h"

#include <vector>

namespace ostrel::gui {
namespace {

// The opened frame, or else the selected frames in list order.
std::vector<uint32_t> frames_to_change(const RollSession& roll) {
  if (roll.opened_frame) return {*roll.opened_frame};
  std::vector<uint32_t> frames;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (roll.selected.count(f.number) != 0) frames.push_back(f.number);
  }
  return frames;
}

// The frame's turns and mirrors from a code; its pictures stay.
void store_orientation(RollSession& roll, uint32_t frame, uint8_t code) {
  if ((code & 3) == 0) roll.quarter_turns.erase(frame);
  else roll.quarter_turns[frame] = code & 3;
  if ((code & 12) != 0) roll.mirrors[frame] = {(code & 4) != 0, (code & 8) != 0};
  else roll.mirrors.erase(frame);
}

// Puts one turn or mirror, as the user sees it, onto the opened frame or
// else the selected frames, and saves the roll.
Result<void> change_selected_orientation(RollSession& roll, OrientationStep step, bool turned) {
  const std::vector<uint32_t> frames = frames_to_change(roll);
  if (frames.empty()) return {};
  push_undo_snapshot(roll, EditKind::Orientation, false);
  for (const uint32_t n : frames) {
    const uint8_t code = orientation_code_after(frame_orientation_code(roll, n), step);
    store_orientation(roll, n, code);
    if (turned) roll.turned_by_hand.insert(n);
    // A turned picture is asked for again by the grid, which shows the old
    // one until then; a mirrored one is dropped at once.
    else invalidate_frame_preview(roll, n);
  }
  return save_roll_session(roll);
}

}  // namespace

void invalidate_frame_preview(RollSession& roll, uint32_t frame) {
  roll.frame_pictures.erase({frame, false});
  roll.frame_pictures.erase({frame, true});
  // The grid asks again for a frame left without a picture; the focus view
  // renders and heals the open frame again.
  if (roll.opened_frame == frame) drop_focus_work(roll);
}

uint8_t frame_orientation_code(const RollSession& roll, uint32_t frame) {
  uint8_t code = 0;
  if (const auto it = roll.quarter_turns.find(frame); it != roll.quarter_turns.end()) code = it->second & 3;
  if (const auto it = roll.mirrors.find(frame); it != roll.mirrors.end()) {
    if (it->second.first) code |= 4;
    if (it->second.second) code |= 8;
  }
  return code;
}

Result<void> rotate_selected_frames(RollSession& roll, int8_t steps) {
  if (steps == 0) return {};
  return change_selected_orientation(
      roll, steps > 0 ? OrientationStep::turn_clockwise : OrientationStep::turn_anticlockwise, true);
}

Result<void> flip_selected_frames(RollSession& roll, int axis) {
  return change_selected_orientation(
      roll, axis == 1 ? OrientationStep::mirror_left_right : OrientationStep::mirror_top_bottom, false);
}

void set_frame_orientation(RollSession& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand) {
  const auto code = static_cast<uint8_t>((quarter_turns & 3) | (mirror_left_right ? 4 : 0) | (mirror_top_bottom ? 8 : 0));
  store_orientation(roll, frame, code);
  if (by_hand) roll.turned_by_hand.insert(frame);
  else roll.turned_by_hand.erase(frame);
  invalidate_frame_preview(roll, frame);
}

std::array<float, 2> oriented_point(uint8_t code, float u, float v) {
  std::array<float, 2> p{u, v};
  switch (code & 3) {
    case 1: p = {1.0f - v, u}; break;
    case 2: p = {1.0f - u, 1.0f - v}; break;
    case 3: p = {v, 1.0f - u}; break;
    default: break;
  }
  if ((code & 4) != 0) p[0] = 1.0f - p[0];
  if ((code & 8) != 0) p[1] = 1.0f - p[1];
  return p;
}

std::array<float, 2> unoriented_point(uint8_t code, float x, float y) {
  if ((code & 4) != 0) x = 1.0f - x;
  if ((code & 8) != 0) y = 1.0f - y;
  switch (code & 3) {
    case 1: return {y, 1.0f - x};
    case 2: return {1.0f - x, 1.0f - y};
    case 3: return {1.0f - y, x};
    default: return {x, y};
  }
}

}  // namespace ostrel::gui
