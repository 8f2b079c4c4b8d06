/*
 * Turns two frame numbers into places in the roll's list and selects the run between them, so the
 * list's order decides, not the numbering.
 */
#include "roll_model/frame_selection.h"

#include "roll_model/frame_lookup.h"

#include <algorithm>

namespace ostrel::gui {

void extend_frame_selection(RollModel& roll, uint32_t clicked) {
  const uint32_t reference = roll.selection_anchor.value_or(roll.last_clicked.value_or(clicked));
  const std::optional<size_t> i = frame_index(roll.frames, reference);
  const std::optional<size_t> j = frame_index(roll.frames, clicked);
  if (!i || !j) {
    roll.selected = {clicked};
    roll.selection_anchor = clicked;
    roll.last_clicked = clicked;
    return;
  }
  std::set<uint32_t> selected;
  // Either direction works: places 5 and 2 select 2, 3, 4 and 5.
  for (size_t k = std::min(*i, *j); k <= std::max(*i, *j); ++k) selected.insert(roll.frames[k].number);
  roll.selected = std::move(selected);
  roll.last_clicked = clicked;
}

}  // namespace ostrel::gui
