#include "gui/frame_view/grid_picture_cache.h"

#include "gui/roll/roll_session.h"

#include <algorithm>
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
  for (const auto& [key, picture] : roll.frame_pictures) {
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
    roll.frame_pictures.erase({n, false});
    roll.overlay_cache.erase(n);
    roll.grid_picture_seen.erase(n);
    roll.grid_pictures_dropped.insert(n);
  }
  return drop;
}

bool grid_picture_due(const RollSession& roll, size_t index) {
  const uint32_t n = roll.frames[index].number;
  if (!roll.grid_pictures_dropped.contains(n)) return true;
  return in_sight(roll, index) || roll.levels_pending.contains(n) || roll.opened_frame == n;
}

}  // namespace ostrel::gui
