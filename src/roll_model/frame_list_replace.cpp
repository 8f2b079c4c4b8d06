/*
 * Matches a freshly detected frame list to the old one by the distance between centres, so that
 * frame numbers, the keys of the per-frame edits, survive a new detection. The same matching, run
 * on copies, tells which edited frames would be left without a successor. Conversions are carried
 * over once the new list has its numbers, and the selection is pruned against the list the roll
 * holds by then.
 */
#include "roll_model/frame_list_replace.h"

#include "roll_model/frame_lookup.h"
#include "roll_model/undo_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace ostrel::gui {

std::vector<pipeline::FrameSpan> replaced_frame_list(const std::vector<pipeline::FrameSpan>& old_frames,
                                                     std::vector<pipeline::FrameSpan> detected, float frame_length,
                                                     bool keep_fixed, uint32_t& next_frame_number) {
  // With a frame length of 1000, a detected centre 800 or less from a kept one is dropped, and a
  // number is inherited at less than 500.
  const float clear_room = 0.8f * frame_length;
  const float inherit_within = 0.5f * frame_length;
  std::vector<pipeline::FrameSpan> kept;
  std::vector<bool> taken(old_frames.size(), false);
  if (keep_fixed) {
    for (size_t i = 0; i < old_frames.size(); ++i) {
      if (!old_frames[i].fixed) continue;
      kept.push_back(old_frames[i]);
      taken[i] = true;
    }
  }
  std::erase_if(detected, [&](const pipeline::FrameSpan& d) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const pipeline::FrameSpan& k) { return std::fabs(k.center_x - d.center_x) <= clear_room; });
  });
  // Numbers are handed out from the roll's start and not reconsidered, so this order settles a
  // contested one: with length 1000 and one old centre at 500, detected centres 200 and 900 are
  // both in reach, and 200 takes it.
  std::stable_sort(detected.begin(), detected.end(), by_centre);

  for (pipeline::FrameSpan& d : detected) {
    d.number = 0;
    d.fixed = false;
    size_t partner = old_frames.size();
    float best = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < old_frames.size(); ++i) {
      if (taken[i]) continue;
      const float distance = std::fabs(old_frames[i].center_x - d.center_x);
      // Strictly closer only: the earlier old frame wins a tie.
      if (distance < inherit_within && distance < best) {
        best = distance;
        partner = i;
      }
    }
    if (partner == old_frames.size()) continue;
    d.number = old_frames[partner].number;
    taken[partner] = true;
  }

  std::vector<pipeline::FrameSpan> frames = std::move(detected);
  frames.insert(frames.end(), kept.begin(), kept.end());
  std::stable_sort(frames.begin(), frames.end(), by_centre);
  // Zero means not numbered yet, which also covers an old frame that had no number. Numbering
  // after the sort makes new numbers rise along the roll.
  for (pipeline::FrameSpan& f : frames)
    if (f.number == 0) f.number = next_frame_number++;
  return frames;
}

std::vector<uint32_t> frames_losing_edits(const RollModel& roll, const std::vector<pipeline::FrameSpan>& detected,
                                          float frame_length) {
  // The trial run advances this copy, so the roll's own counter spends no numbers.
  uint32_t next = roll.next_frame_number;
  const std::vector<pipeline::FrameSpan> replaced =
      replaced_frame_list(roll.frames, detected, frame_length, false, next);
  std::vector<uint32_t> losing;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0 || !frame_has_edits(roll, f.number) || find_frame(replaced, f.number) != nullptr) continue;
    losing.push_back(f.number);
  }
  return losing;
}

void carry_frame_methods(const std::vector<pipeline::FrameSpan>& old_frames,
                         const std::vector<pipeline::FrameSpan>& new_frames,
                         std::map<uint32_t, ColourMethod>& frame_methods) {
  std::set<uint32_t> old_numbers;
  for (const pipeline::FrameSpan& f : old_frames) old_numbers.insert(f.number);
  std::map<uint32_t, ColourMethod> carried;
  for (const pipeline::FrameSpan& f : new_frames) {
    if (old_numbers.contains(f.number)) continue;
    // The end is exclusive, so a centre on the border of two adjoining frames belongs to the later
    // one. An old frame over 0..1000 hands its conversion to new halves centred at 250 and 750.
    const auto holder = std::find_if(old_frames.begin(), old_frames.end(), [&](const pipeline::FrameSpan& old) {
      return f.center_x >= static_cast<float>(old.x_start) && f.center_x < static_cast<float>(old.x_end);
    });
    if (holder == old_frames.end()) continue;
    if (const auto own = frame_methods.find(holder->number); own != frame_methods.end())
      carried[f.number] = own->second;
  }
  frame_methods.insert(carried.begin(), carried.end());
}

void keep_selection_on_list(RollModel& roll) {
  std::set<uint32_t> present;
  for (const pipeline::FrameSpan& f : roll.frames) present.insert(f.number);
  std::erase_if(roll.selected, [&](uint32_t n) { return !present.contains(n); });
  if (roll.opened_frame && !present.contains(*roll.opened_frame)) roll.opened_frame.reset();
}

}  // namespace ostrel::gui
