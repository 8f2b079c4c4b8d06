#include "gui/roll/frame_orientation.h"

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
  const std::vector<uint32_t> frames = frames_to_change(roll);
  if (frames.empty()) return {};
  push_undo_snapshot(roll, EditKind::Orientation, false);
  // -1 counts as 3: the step is taken as a byte.
  const auto step = static_cast<uint8_t>(steps);
  for (const uint32_t n : frames) {
    const auto it = roll.quarter_turns.find(n);
    const uint8_t now = it == roll.quarter_turns.end() ? 0 : it->second;
    const auto turns = static_cast<uint8_t>((now + step) % 4);
    if (turns == 0) roll.quarter_turns.erase(n);
    else roll.quarter_turns[n] = turns;
    roll.turned_by_hand.insert(n);
  }
  return save_roll_session(roll);
}

Result<void> flip_selected_frames(RollSession& roll, int axis) {
  const std::vector<uint32_t> frames = frames_to_change(roll);
  if (frames.empty()) return {};
  push_undo_snapshot(roll, EditKind::Orientation, false);
  for (const uint32_t n : frames) {
    auto [h, v] = roll.mirrors.count(n) != 0 ? roll.mirrors.at(n) : std::pair<bool, bool>{false, false};
    if (axis == 1) h = !h;
    else v = !v;
    if (h || v) roll.mirrors[n] = {h, v};
    else roll.mirrors.erase(n);
    invalidate_frame_preview(roll, n);
  }
  return save_roll_session(roll);
}

void set_frame_orientation(RollSession& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand) {
  if (quarter_turns % 4 == 0) roll.quarter_turns.erase(frame);
  else roll.quarter_turns[frame] = quarter_turns % 4;
  if (mirror_left_right || mirror_top_bottom) roll.mirrors[frame] = {mirror_left_right, mirror_top_bottom};
  else roll.mirrors.erase(frame);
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
