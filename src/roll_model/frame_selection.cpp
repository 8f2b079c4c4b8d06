#include "roll_model/frame_selection.h"

#include <algorithm>

namespace ostrel::gui {

void extend_frame_selection(RollModel& roll, uint32_t clicked) {
  const uint32_t reference = roll.selection_anchor.value_or(roll.last_clicked.value_or(clicked));
  const auto position = [&](uint32_t number) {
    return std::find_if(roll.frames.begin(), roll.frames.end(),
                        [&](const pipeline::FrameSpan& f) { return f.number == number; });
  };
  const auto i = position(reference);
  const auto j = position(clicked);
  if (i == roll.frames.end() || j == roll.frames.end()) {
    roll.selected = {clicked};
    roll.selection_anchor = clicked;
    roll.last_clicked = clicked;
    return;
  }
  std::set<uint32_t> selected;
  for (auto it = std::min(i, j); it <= std::max(i, j); ++it) selected.insert(it->number);
  roll.selected = std::move(selected);
  roll.last_clicked = clicked;
}

}  // namespace ostrel::gui
