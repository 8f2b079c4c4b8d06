/*
 * Takes frames off the roll and brings the list in line with an undo snapshot, in both directions.
 * A removal leaves the frame's centre in the session's list of deleted frames, and that trace is
 * what later tells a removed frame from one that is absent for another reason. Centres are
 * compared for exact equality, which works because they are copied from the span and not computed
 * again.
 */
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
    // A frame without a number cannot be removed here, even when 0 is among the numbers asked for.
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
    // A per-frame container missing from this list would keep its entry, and the frame would meet
    // it again if it came back under the same number.
    drop_frame(n, roll.selected, roll.levels_pending, roll.frame_levels, roll.frame_corrections, roll.quarter_turns,
               roll.frame_names, roll.mirrors, roll.turned_by_hand, roll.orientation_results,
               roll.orientation_crop_hashes, roll.defect_options, roll.frame_methods, roll.auto_levels,
               roll.autolevel_inputs, roll.infrared_refused, roll.conversion_off, roll.frame_ops, roll.colour_edited,
               roll.frame_analysis, roll.autolevel_solutions);
    roll.changes.removed_frames.insert(n);
    if (roll.opened_frame == n) roll.opened_frame.reset();
    if (roll.last_clicked == n) roll.last_clicked.reset();
    if (roll.selection_anchor == n) roll.selection_anchor.reset();
  }
  roll.frames_changed = true;
}

namespace {

// The frames of the roll that the snapshot had removed: it lacks them and
// lists their centres as removed.
std::vector<uint32_t> removed_again(const RollModel& roll, const UndoSnapshot& snapshot) {
  // Both conditions count: a frame the snapshot lacks but does not list as removed may have joined
  // the roll later, and it stays.
  std::vector<uint32_t> again;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number != 0 && snapshot.frames.count(f.number) == 0 && listed(snapshot.deleted_frames, f.center_x))
      again.push_back(f.number);
  }
  return again;
}

// A frame of the snapshot that the roll has removed since: it is off the
// list and its centre is among the roll's removed frames.
bool comes_back(const RollModel& roll, uint32_t number, const KeptFrame& kept) {
  return find_frame(roll.frames, number) == nullptr && listed(roll.session.deleted_frames, kept.span.center_x);
}

}  // namespace

// Applies the same two tests as match_removed_frames but changes nothing, so it can be asked
// beforehand.
bool removes_or_restores_frames(const RollModel& roll, const UndoSnapshot& snapshot) {
  if (!removed_again(roll, snapshot).empty()) return true;
  return std::any_of(snapshot.kept_frames.begin(), snapshot.kept_frames.end(),
                     [&](const auto& entry) { return comes_back(roll, entry.first, entry.second); });
}

bool match_removed_frames(RollModel& roll, const UndoSnapshot& snapshot) {
  const std::vector<uint32_t> again = removed_again(roll, snapshot);
  drop_frames(roll, again);

  bool back = false;
  for (const auto& [n, kept] : snapshot.kept_frames) {
    if (!comes_back(roll, n, kept)) continue;
    // Erases a single entry, so another removed frame with an equal centre can still be
    // recognised.
    forget_centre(roll.session.deleted_frames, kept.span.center_x);
    // Relies on the list being in centre order: a frame centred at 200 goes between those at 100
    // and 300, and after one that is also at 200.
    const auto at = std::upper_bound(roll.frames.begin(), roll.frames.end(), kept.span.center_x,
                                     [](float centre, const pipeline::FrameSpan& f) { return centre < f.center_x; });
    roll.frames.insert(at, kept.span);
    if (!kept.name.empty()) roll.frame_names[n] = kept.name;
    if (kept.levels) roll.frame_levels[n] = *kept.levels;
    // A frame kept without levels has to wait for them, or it would be back on the list with
    // neither levels nor a request for any.
    if (kept.levels_pending || !kept.levels) roll.levels_pending.insert(n);
    back = true;
  }
  // Removals have already set this flag in drop_frames, so only returning frames need it here.
  if (back) roll.frames_changed = true;
  return back || !again.empty();
}

}  // namespace ostrel::gui
