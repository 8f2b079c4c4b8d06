/*
 * Carries a roll's undo history, opened frame and heal mode over a close and a reopening.
 * take_roll_work moves the two stacks out and copies the rest, with the old frame list.
 * resume_roll_work compares that list with the roll's new one, builds a map from old to new
 * numbers and rewrites each snapshot through it.
 */
#include "gui/roll/roll_work_keep.h"

#include <map>
#include <utility>

namespace ostrel::gui {
namespace {

using Renumbering = std::map<uint32_t, uint32_t>;

// A number not in the map belongs to a frame that only the history still has. Its fresh number is
// added to the map, so later snapshots that name the frame, in either stack, agree on it.
uint32_t renumbered(RollSession& roll, Renumbering& numbers, uint32_t old) {
  if (const auto it = numbers.find(old); it != numbers.end()) return it->second;
  const uint32_t fresh = roll.next_frame_number++;
  numbers.emplace(old, fresh);
  return fresh;
}

UndoSnapshot renumber(RollSession& roll, Renumbering& numbers, UndoSnapshot snapshot) {
  std::map<uint32_t, FrameEditState> frames;
  for (auto& [n, state] : snapshot.frames) frames.emplace(renumbered(roll, numbers, n), std::move(state));
  std::map<uint32_t, KeptFrame> kept;
  for (auto& [n, frame] : snapshot.kept_frames) {
    const uint32_t to = renumbered(roll, numbers, n);
    // The span repeats the map's key, so both take the new number.
    frame.span.number = to;
    kept.emplace(to, std::move(frame));
  }
  snapshot.frames = std::move(frames);
  snapshot.kept_frames = std::move(kept);
  return snapshot;
}

}  // namespace

KeptRollWork take_roll_work(RollSession& roll) {
  KeptRollWork work;
  work.frames = roll.frames;
  work.undo_stack = std::move(roll.undo_stack);
  work.redo_stack = std::move(roll.redo_stack);
  work.opened_frame = roll.opened_frame;
  work.heal_mode = roll.heal_mode;
  roll.undo_stack.clear();
  roll.redo_stack.clear();
  return work;
}

bool resume_roll_work(RollSession& roll, KeptRollWork work) {
  if (work.frames.size() != roll.frames.size()) return false;
  Renumbering numbers;
  for (size_t i = 0; i < work.frames.size(); ++i) {
    const pipeline::FrameSpan& was = work.frames[i];
    const pipeline::FrameSpan& now = roll.frames[i];
    if (was.center_x != now.center_x || was.x_start != now.x_start || was.x_end != now.x_end) return false;
    numbers.emplace(was.number, now.number);
  }
  // The roll is first changed here, so a mismatch found above leaves it as it was.
  for (UndoSnapshot& s : work.undo_stack) roll.undo_stack.push_back(renumber(roll, numbers, std::move(s)));
  for (UndoSnapshot& s : work.redo_stack) roll.redo_stack.push_back(renumber(roll, numbers, std::move(s)));
  if (work.opened_frame) {
    if (const auto it = numbers.find(*work.opened_frame); it != numbers.end()) {
      roll.opened_frame = it->second;
      roll.heal_mode = work.heal_mode;
    }
  }
  return true;
}

}  // namespace ostrel::gui
