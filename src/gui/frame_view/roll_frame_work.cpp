#include "gui/frame_view/roll_frame_work.h"

namespace ostrel::gui {

FrameViewWork& frame_work(RollSession& roll) { return view_work_in<FrameViewWork>(roll.frame_view_work); }

const FrameViewWork& frame_work(const RollSession& roll) { return view_work_in<FrameViewWork>(roll.frame_view_work); }

}  // namespace ostrel::gui
