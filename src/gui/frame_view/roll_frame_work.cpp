/*
 * Gives access to a roll's frame view work, kept in its frame_view_work slot, and scrolls its
 * strip to a column.
 */
#include "gui/frame_view/roll_frame_work.h"

#include "gui/frame_view/strip_follow.h"

namespace ostrel::gui {

FrameViewWork& frame_work(RollSession& roll) { return view_work_in<FrameViewWork>(roll.frame_view_work); }

const FrameViewWork& frame_work(const RollSession& roll) { return view_work_in<FrameViewWork>(roll.frame_view_work); }

void FrameViewWork::bring_into_view(float center_x) {
  // Without a viewer the request is dropped.
  if (viewer) scroll_strip_to_frame(*viewer, center_x);
}

}  // namespace ostrel::gui
