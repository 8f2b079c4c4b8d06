// Work that a view keeps for one roll beside the roll's own state, such as
// the focus view's renders and heals of the opened frame
// (gui/focus/focus_roll_work.h). The roll owns it and the view makes it;
// the roll's steps, below the views, reach it only through this face to
// say what they outdated.
#pragma once

namespace ostrel::gui {

struct RollViewWork {
  virtual ~RollViewWork() = default;
  // The opened frame's settings changed: what was made of it goes, and is
  // made again as the view next asks.
  virtual void opened_frame_outdated() = 0;
};

}  // namespace ostrel::gui
