// Work that a view keeps for one roll beside the roll's own state, such as
// the focus view's renders and heals of the opened frame
// (gui/focus/focus_roll_work.h) or the grid's overlays
// (gui/frame_view/roll_grid_work.h), or the frame view's viewer and frame
// pictures (gui/frame_view/roll_frame_work.h). The roll owns it and the view
// makes it; the steps below the views reach it only through this face to say
// what they outdated, and each view heeds what concerns it.
#pragma once

#include <cstdint>
#include <memory>

namespace ostrel::gui {

struct RollViewWork {
  virtual ~RollViewWork() = default;
  // The opened frame's settings changed: what was made of it goes, and is
  // made again as the view next asks.
  virtual void opened_frame_outdated() {}
  // The frame's defect repairs changed: its overlays are made again.
  virtual void overlays_outdated(uint32_t /*frame*/) {}
  // The frame's pictures, plain and converted, no longer show it: they go,
  // and the grid asks for them again.
  virtual void frame_pictures_outdated(uint32_t /*frame*/) {}
  // Every frame's pictures go, as when the frames' length changed.
  virtual void every_picture_outdated() {}
  // The keyboard moved to the frame whose window is centred on this
  // level-0 column: a view showing the roll as a strip scrolls to it.
  virtual void bring_into_view(float /*center_x*/) {}
};

// The work of kind W that `slot` holds, made on first use, whether it is
// read or changed. Each of the roll's slots only ever holds the one kind
// its view puts there.
template <class W>
W& view_work_in(std::unique_ptr<RollViewWork>& slot) {
  if (!slot) slot = std::make_unique<W>();
  return static_cast<W&>(*slot);
}

}  // namespace ostrel::gui
