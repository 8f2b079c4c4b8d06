#include "roll_model/frame_removal.h"

#include "roll_model/frame_lookup.h"

#include <algorithm>
#include <vector>

namespace ostrel::gui {
namespace {

// Drops the frame's entry from each per-frame map or set.
template <typename... Keyed>
void drop_frame(uint32_t frame, Keyed&... keyed) {
  (keyed.erase(frame), ...);
}

bool listed(const std::vector<float>& centres, float centre) {
  return std::find(centres.begin(), centres.end(), centre) != centres.end();
}

void forget_centre(std::vector<float>& centres, float centre) {
  if (const auto it = std::find(centres.begin(), centres.end(), centre); it != centres.end()) centres.erase(it);
}

}  // namespace

void drop_frames(RollModel& roll, std::span<const uint32_t> numbers) {
  const auto removing = [&](uint32_t n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
  std::vector<pipeline::FrameSpan> kept;
  kept.reserve(roll.frames.size());
  std::vector<uint32_t> removed;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number != 0 && removing(f.number)) {
      removed.push_back(f.number);
      roll.session.deleted_frames.push_back(f.center_x);
    } else {
      kept.push_back(f);
    }
  }
  if (removed.empty()) return;
  roll.frames = std::move(kept);
  for (const uint32_t n : removed) {
    drop_frame(n, roll.selected, roll.levels_pending, roll.frame_levels, roll.frame_corrections, roll.quarter_turns,
               roll.frame_names, roll.mirrors, roll.turned_by_hand, roll.orientation_results,
               roll.orientation_crop_hashes, roll.defect_options, roll.frame_methods, roll.auto_levels,
               roll.autolevel_inputs, roll.infrared_refused, roll.conversion_off, roll.frame_ops,
               roll.colour_edited, roll.frame_analysis, roll.autolevel_solutions);
    roll.changes.removed_frames.insert(n);
    if (roll.opened_frame == n) roll.opened_frame.reset();
    if (roll.last_clicked == n) roll.last_clicked.reset();
    if (roll.selection_anchor == n) roll.selection_anchor.reset();
  }
  roll.frames_changed = true;
}

bool match_removed_frames(RollModel& roll, const UndoSnapshot& snapshot) {
  // Removed again: frames the snapshot lacks whose centre it lists as removed.
  std::vector<uint32_t> again;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number != 0 && snapshot.frames.count(f.number) == 0 && listed(snapshot.deleted_frames, f.center_x))
      again.push_back(f.number);
  }
  drop_frames(roll, again);

  bool back = false;
  for (const auto& [n, kept] : snapshot.kept_frames) {
    if (find_frame(roll.frames, n) != nullptr || !listed(roll.session.deleted_frames, kept.span.center_x)) continue;
    forget_centre(roll.session.deleted_frames, kept.span.center_x);
    const auto at = std::upper_bound(
        roll.frames.begin(), roll.frames.end(), kept.span.center_x,
        [](float centre, const pipeline::FrameSpan& f) { return centre < f.center_x; });
    roll.frames.insert(at, kept.span);
    if (!kept.name.empty()) roll.frame_names[n] = kept.name;
    if (kept.levels) roll.frame_levels[n] = *kept.levels;
    if (kept.levels_pending || !kept.levels) roll.levels_pending.insert(n);
    back = true;
  }
  if (back) roll.frames_changed = true;
  return back || !again.empty();
}

}  // namespace ostrel::gui
