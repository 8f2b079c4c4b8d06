/*
 * Keeps turns and mirrors in separate per-frame maps of the roll and joins them into one code
 * whenever a frame is read or changed. A step is applied to the joined code and the result split
 * back into the maps. The point functions use the same code to map positions between the unturned
 * and the shown frame.
 */
#include "roll_model/frame_orientation.h"

namespace ostrel::gui {
namespace {

// The frame's turns and mirrors from a code; its pictures stay.
void store_orientation(RollModel& roll, uint32_t frame, uint8_t code) {
  // An unturned or unmirrored frame has no entry, which frame_orientation_code reads back as zero
  // turns and no mirrors.
  if ((code & 3) == 0) roll.quarter_turns.erase(frame);
  else roll.quarter_turns[frame] = code & 3;
  if ((code & 12) != 0) roll.mirrors[frame] = {(code & 4) != 0, (code & 8) != 0};
  else roll.mirrors.erase(frame);
}

bool is_turn(OrientationStep step) {
  return step == OrientationStep::turn_clockwise || step == OrientationStep::turn_anticlockwise;
}

}  // namespace

std::vector<uint32_t> frames_to_orient(const RollModel& roll) {
  if (roll.opened_frame) return {*roll.opened_frame};
  std::vector<uint32_t> frames;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (roll.selected.count(f.number) != 0) frames.push_back(f.number);
  }
  return frames;
}

void orient_frames(RollModel& roll, const std::vector<uint32_t>& frames, OrientationStep step) {
  const bool turned = is_turn(step);
  for (const uint32_t n : frames) {
    const uint8_t code = orientation_code_after(frame_orientation_code(roll, n), step);
    store_orientation(roll, n, code);
    // A mirror leaves the by-hand mark as it was.
    if (turned) roll.turned_by_hand.insert(n);
    // A turned picture is asked for again by the grid, which shows the old
    // one until then; a mirrored one is dropped at once.
    else roll.changes.outdated_pictures.insert(n);
  }
}

uint8_t frame_orientation_code(const RollModel& roll, uint32_t frame) {
  const auto turns = roll.quarter_turns.find(frame);
  const auto mirrored = roll.mirrors.find(frame);
  const bool left_right = mirrored != roll.mirrors.end() && mirrored->second.first;
  const bool top_bottom = mirrored != roll.mirrors.end() && mirrored->second.second;
  return orientation_code_of(turns == roll.quarter_turns.end() ? 0u : turns->second, left_right, top_bottom);
}

void set_frame_orientation(RollModel& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand) {
  const uint8_t code = orientation_code_of(quarter_turns, mirror_left_right, mirror_top_bottom);
  store_orientation(roll, frame, code);
  if (by_hand) roll.turned_by_hand.insert(frame);
  else roll.turned_by_hand.erase(frame);
  roll.changes.outdated_pictures.insert(frame);
}

// Code 5, one turn and a left-right mirror, takes (0.2, 0.3) to (0.7, 0.2) by the turn and then to
// (0.3, 0.2).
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

// Undoes the steps in reverse order, mirrors before turns: under code 5, (0.3, 0.2) becomes (0.7,
// 0.2) and then (0.2, 0.3) again.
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
