#include "gui/frame_view/grid_picture_cache.h"

#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/roll_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

std::pair<size_t, size_t> sight_range(const RollSession& roll) {
  const size_t end = std::min(roll.grid_in_sight.second, roll.frames.size());
  return {std::min(roll.grid_in_sight.first, end), end};
}

bool in_sight(const RollSession& roll, size_t index) {
  const auto [first, end] = sight_range(roll);
  return index >= first && index < end;
}

// Whether the frame's levels wait for the cell grid it let go: they were
// solved on another film base than the roll's present one. A base that is
// no number never matches, so it asks for nothing: every frame would be
// rendered again and again.
bool dropped_grid_wanted(const RollSession& roll, uint32_t frame) {
  const auto analysis = roll.frame_analysis.find(frame);
  if (analysis == roll.frame_analysis.end() || !analysis->second.grid_dropped || !roll.roll_base) return false;
  const std::array<float, 3>& base = *roll.roll_base;
  if (!std::all_of(base.begin(), base.end(), [](float v) { return std::isfinite(v); })) return false;
  const auto inputs = roll.autolevel_inputs.find(frame);
  return inputs == roll.autolevel_inputs.end() ||
         inputs->second != std::array<float, 4>{analysis->second.centre, base[0], base[1], base[2]};
}

}  // namespace

void note_grid_picture_made(RollSession& roll, uint32_t frame) {
  roll.grid_picture_seen[frame] = roll.grid_update;
  roll.grid_pictures_dropped.erase(frame);
}

size_t bound_grid_pictures(RollSession& roll) {
  ++roll.grid_update;
  const auto [first, end] = sight_range(roll);
  std::vector<uint32_t> seen;
  seen.reserve(end - first + 1);
  for (size_t i = first; i < end; ++i) seen.push_back(roll.frames[i].number);
  if (roll.opened_frame) seen.push_back(*roll.opened_frame);
  for (const uint32_t n : seen) roll.grid_picture_seen[n] = roll.grid_update;

  // The pictures that may go: every grid picture not seen in this update,
  // the longest unseen first.
  std::vector<std::pair<uint64_t, uint32_t>> others;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) {
    if (key.second) continue;  // a plain picture is the focus view's
    const auto at = roll.grid_picture_seen.find(key.first);
    const uint64_t last = at == roll.grid_picture_seen.end() ? 0 : at->second;
    if (last != roll.grid_update) others.emplace_back(last, key.first);
  }
  if (others.size() <= grid_pictures_kept) return 0;
  std::sort(others.begin(), others.end());
  const size_t drop = others.size() - grid_pictures_kept;
  for (size_t i = 0; i < drop; ++i) {
    const uint32_t n = others[i].second;
    frame_work(roll).frame_pictures.erase({n, false});
    grid_work(roll).overlay_cache.erase(n);
    // The cell grid goes with the picture: a roll of thousands of frames
    // would otherwise hold one for every frame.
    if (const auto analysis = roll.frame_analysis.find(n); analysis != roll.frame_analysis.end() && analysis->second.grid) {
      analysis->second.grid.reset();
      analysis->second.grid_dropped = true;
    }
    roll.grid_picture_seen.erase(n);
    roll.grid_pictures_dropped.insert(n);
  }
  return drop;
}

bool grid_picture_due(const RollSession& roll, size_t index) {
  const uint32_t n = roll.frames[index].number;
  if (!roll.grid_pictures_dropped.contains(n)) return true;
  return in_sight(roll, index) || roll.levels_pending.contains(n) || roll.opened_frame == n ||
         dropped_grid_wanted(roll, n);
}

}  // namespace ostrel::gui
