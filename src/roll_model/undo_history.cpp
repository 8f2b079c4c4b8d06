#include "roll_model/undo_history.h"

#include "roll_model/frame_edits.h"
#include "roll_model/frame_levels.h"
#include "roll_model/frame_lookup.h"
#include "roll_model/frame_orientation.h"
#include "roll_model/frame_removal.h"
#include "roll_model/map_lookup.h"

#include <algorithm>

namespace ostrel::gui {
namespace {

FrameEditState frame_edit_state(const RollModel& roll, uint32_t n) {
  FrameEditState state;
  if (const auto* ops = found(roll.frame_ops, n)) state.edit_list = *ops;
  state.own_levels = frame_own_levels(roll, n);
  if (const auto* c = found(roll.frame_corrections, n)) state.correction = *c;
  if (const auto* m = found(roll.mirrors, n)) std::tie(state.flip_h, state.flip_v) = *m;
  const DefectOptions options = roll.defect_options.count(n) ? roll.defect_options.at(n) : default_defect_options;
  for (size_t k = 0; k < 3; ++k) state.defect_repair[k] = {options[k].remove != 0, options[k].preset};
  state.turned_by_hand = roll.turned_by_hand.count(n) != 0;
  state.conversion_off = roll.conversion_off.count(n) != 0;
  if (const auto* method = found(roll.frame_methods, n)) state.own_method = *method;
  if (const auto* turns = found(roll.quarter_turns, n)) state.quarter_turns = *turns;
  return state;
}

// Takes entries from the end of `from` while they equal `now`; the first
// that differs is taken out and returned.
std::optional<UndoSnapshot> take_differing(auto& from, const UndoSnapshot& now) {
  while (!from.empty()) {
    UndoSnapshot last = std::move(from.back());
    from.pop_back();
    if (!(last == now)) return last;
  }
  return std::nullopt;
}

bool any_differs(const auto& stack, const UndoSnapshot& now) {
  return std::any_of(stack.begin(), stack.end(), [&](const UndoSnapshot& s) { return !(s == now); });
}

// The step that undo or redo would take from `stack`, as `take_differing`
// finds it, without taking it.
const UndoSnapshot* nearest_differing(const auto& stack, const UndoSnapshot& now) {
  for (auto s = stack.rbegin(); s != stack.rend(); ++s)
    if (!(*s == now)) return &*s;
  return nullptr;
}

// Whether going to the step takes frames off the roll or gives removed ones
// back. Its frame numbers alone cannot tell: after frames were found again
// every earlier step has other numbers than the roll, and going to it
// changes edits only.
bool removal_step(const RollModel& roll, const UndoSnapshot* step) {
  return step != nullptr && removes_or_restores_frames(roll, *step);
}

}  // namespace

bool frame_has_edits(const RollModel& roll, uint32_t frame) {
  if (roll.frame_names.count(frame) != 0) return true;
  return !(frame_edit_state(roll, frame) == FrameEditState{});
}

UndoSnapshot capture_edit_snapshot(const RollModel& roll) {
  UndoSnapshot snapshot;
  // A later frame of the list with the same number wins.
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    snapshot.frames.insert_or_assign(f.number, frame_edit_state(roll, f.number));
    KeptFrame kept{f, {}, {}, roll.levels_pending.count(f.number) != 0};
    if (const auto* name = found(roll.frame_names, f.number)) kept.name = *name;
    if (const auto* levels = found(roll.frame_levels, f.number)) kept.levels = *levels;
    snapshot.kept_frames.insert_or_assign(f.number, std::move(kept));
  }
  snapshot.deleted_frames = roll.session.deleted_frames;
  snapshot.heal_spots = roll.session.heal_spots;
  snapshot.roll_method = roll.roll_method;
  snapshot.invert = roll.invert;
  snapshot.roll_levels = roll.roll_levels;
  snapshot.roll_correction = roll.roll_correction;
  return snapshot;
}

void push_undo_snapshot(RollModel& roll, EditKind kind, bool coalesce,
                        std::optional<std::chrono::steady_clock::time_point> now) {
  UndoSnapshot snapshot = capture_edit_snapshot(roll);
  if (coalesce) {
    const LastEdit before = roll.last_edit;
    roll.last_edit = {kind, now};
    if (!roll.undo_stack.empty() && before.at && now && before.kind == kind) {
      const auto gap = std::max(*now - *before.at, std::chrono::steady_clock::duration::zero());
      if (gap < undo_merge_window) return;
    }
  } else {
    roll.last_edit = {kind, std::nullopt};
  }
  roll.redo_stack.clear();
  roll.undo_stack.push_back(std::move(snapshot));
  while (roll.undo_stack.size() > undo_steps_max) roll.undo_stack.pop_front();
}

namespace {

// Undo and redo are one step between the two stacks: the nearest step of
// `from` that differs from the roll as it is becomes the roll, and the roll
// as it was goes onto `to`.
bool step_between(RollModel& roll, auto& from, auto& to) {
  UndoSnapshot now = capture_edit_snapshot(roll);
  roll.last_edit.at.reset();
  std::optional<UndoSnapshot> target = take_differing(from, now);
  if (!target) return false;
  to.push_back(std::move(now));
  restore_undo_snapshot(roll, *target);
  return true;
}

}  // namespace

bool undo_edit(RollModel& roll) { return step_between(roll, roll.undo_stack, roll.redo_stack); }

// No trim of the undo stack here: the undo that filled the redo stack took
// one off it.
bool redo_edit(RollModel& roll) { return step_between(roll, roll.redo_stack, roll.undo_stack); }

void restore_undo_snapshot(RollModel& roll, const UndoSnapshot& snapshot) {
  bool method_changed = snapshot.roll_method != roll.roll_method;
  roll.roll_method = snapshot.roll_method;
  match_removed_frames(roll, snapshot);
  if (snapshot.invert != roll.invert) {
    roll.invert = snapshot.invert;
    level_roll_afresh(roll);
    roll.roll_levels = snapshot.roll_levels;
    roll.roll_correction = snapshot.roll_correction;
    method_changed = true;
  }
  for (const auto& [n, state] : snapshot.frames) {
    if (find_frame(roll.frames, n) == nullptr) continue;
    set_frame_grade(roll, n, state.own_levels, state.correction);
    set_frame_orientation(roll, n, state.quarter_turns, state.flip_h, state.flip_v, state.turned_by_hand);
    if (state.edit_list.empty()) roll.frame_ops.erase(n);
    else roll.frame_ops[n] = state.edit_list;
    const auto* method = found(roll.frame_methods, n);
    const std::optional<ColourMethod> had = method ? std::optional(*method) : std::nullopt;
    if (had != state.own_method) method_changed = true;
    if (state.own_method) roll.frame_methods[n] = *state.own_method;
    else roll.frame_methods.erase(n);
    DefectOptions& options = roll.defect_options.try_emplace(n, default_defect_options).first->second;
    for (size_t k = 0; k < 3; ++k) {
      options[k].remove = state.defect_repair[k].remove ? 1 : 0;
      options[k].preset = state.defect_repair[k].preset;
    }
    if (state.conversion_off) roll.conversion_off.insert(n);
    else roll.conversion_off.erase(n);
  }
  roll.session.heal_spots = snapshot.heal_spots;
  if (method_changed) roll.changes.methods_changed = true;
  roll.changes.every_picture_outdated = true;
}

bool undo_available(const RollModel& roll, const UndoSnapshot& now) { return any_differs(roll.undo_stack, now); }

bool redo_available(const RollModel& roll, const UndoSnapshot& now) { return any_differs(roll.redo_stack, now); }

bool undo_changes_frames(const RollModel& roll, const UndoSnapshot& now) {
  return removal_step(roll, nearest_differing(roll.undo_stack, now));
}

bool redo_changes_frames(const RollModel& roll, const UndoSnapshot& now) {
  return removal_step(roll, nearest_differing(roll.redo_stack, now));
}

}  // namespace ostrel::gui
