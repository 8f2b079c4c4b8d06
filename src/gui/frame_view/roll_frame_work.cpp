#include "gui/frame_view/roll_frame_work.h"

#include <memory>

namespace ostrel::gui {

// The roll holds no other kind of frame view work, so the face it keeps is
// this.
FrameViewWork& frame_work(RollSession& roll) {
  if (!roll.frame_view_work) roll.frame_view_work = std::make_unique<FrameViewWork>();
  return static_cast<FrameViewWork&>(*roll.frame_view_work);
}

const FrameViewWork& frame_work(const RollSession& roll) {
  if (!roll.frame_view_work) roll.frame_view_work = std::make_unique<FrameViewWork>();
  return static_cast<const FrameViewWork&>(*roll.frame_view_work);
}

}  // namespace ostrel::gui
