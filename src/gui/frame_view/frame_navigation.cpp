/*
 * Turns cursor and open requests into changes of the roll's selection and focus state. The strip
 * and grid steps work out a target position from the last clicked frame, then pass its number to
 * one shared move that either selects it alone or extends the selection. Stepping while a frame is
 * open goes through the same opening path as a direct open, so both reset the focus view alike.
 */
#include "gui/frame_view/frame_navigation.h"

#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "gui/roll/model_follow_up.h"
#include "roll_model/frame_lookup.h"
#include "roll_model/frame_selection.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

// Frames numbered 0 are left out; the rest keep the order of the list, not that of their centres.
std::vector<uint32_t> numbered_frames(const RollSession& roll) {
  std::vector<uint32_t> numbers;
  for (const pipeline::FrameSpan& f : roll.frames)
    if (f.number != 0) numbers.push_back(f.number);
  return numbers;
}

void move_cursor(RollSession& roll, uint32_t target, bool extend) {
  if (extend) extend_frame_selection(roll, target);
  else select_only(roll, target);
}

}  // namespace

void select_only(RollSession& roll, uint32_t frame) {
  roll.selected = {frame};
  roll.selection_anchor = frame;
  roll.last_clicked = frame;
}

void open_frame(RollSession& roll, uint32_t frame) {
  // A number the list does not hold opens nothing.
  if (find_frame(roll.frames, frame) == nullptr) return;
  roll.opened_frame = frame;
  select_only(roll, frame);
  // Zoom, pan, render and heal state start afresh, so nothing of the frame shown before carries
  // over.
  roll.focus_zoom = 1.0f;
  roll.focus_pan = {};
  drop_focus_render(roll);
  focus_work(roll).focus_heal_preview.reset();
  forget_heal_jobs(focus_work(roll).focus_heal_job);
}

void step_to_adjacent_frame(RollSession& roll, int delta, bool extend) {
  const std::vector<uint32_t> numbers = numbered_frames(roll);
  if (numbers.empty()) return;
  const auto last = static_cast<int64_t>(numbers.size()) - 1;
  int64_t target = delta <= 0 ? last : 0;
  if (roll.last_clicked) {
    const auto it = std::find(numbers.begin(), numbers.end(), *roll.last_clicked);
    // With five frames and the cursor at index 4, a delta of 1 gives 5, held at 4.
    if (it != numbers.end()) target = std::clamp<int64_t>((it - numbers.begin()) + delta, 0, last);
  }
  move_cursor(roll, numbers[static_cast<size_t>(target)], extend);
  bring_frame_into_view(roll, numbers[static_cast<size_t>(target)]);
}

void step_selection_in_grid(RollSession& roll, int delta, int rows, bool extend) {
  if (roll.frames.empty()) return;
  // A column count of 0 is taken as 1, so a row step still moves.
  const auto columns = static_cast<int64_t>(std::max<uint64_t>(roll.grid_columns, 1));
  int64_t i = 0;
  if (roll.last_clicked) {
    if (const std::optional<size_t> at = frame_index(roll.frames, *roll.last_clicked)) i = static_cast<int64_t>(*at);
  }
  // From index 5 with 4 columns, one row down gives 9, held at 7 in a list of eight.
  const int64_t target =
      std::clamp<int64_t>(i + delta + int64_t{rows} * columns, 0, static_cast<int64_t>(roll.frames.size()) - 1);
  move_cursor(roll, roll.frames[static_cast<size_t>(target)].number, extend);
}

void open_adjacent_frame(RollSession& roll, int offset) {
  if (!roll.opened_frame) return;
  std::vector<std::pair<uint32_t, float>> along;
  for (const pipeline::FrameSpan& f : roll.frames)
    if (f.number != 0) along.emplace_back(f.number, f.center_x);
  // Frames with equal centres keep their list order, and NaN centres go last.
  std::stable_sort(along.begin(), along.end(), [](const auto& a, const auto& b) {
    // The total order of floats, so that a NaN centre cannot break the sort.
    return std::isless(a.second, b.second) || (std::isnan(b.second) && !std::isnan(a.second));
  });
  const auto it =
      std::find_if(along.begin(), along.end(), [&](const auto& e) { return e.first == *roll.opened_frame; });
  if (it == along.end()) return;
  const int64_t target = (it - along.begin()) + offset;
  // Not clamped: reopening the end frame would reset its zoom and pan.
  if (target < 0 || target >= static_cast<int64_t>(along.size())) return;
  open_frame(roll, along[static_cast<size_t>(target)].first);
}

}  // namespace ostrel::gui
