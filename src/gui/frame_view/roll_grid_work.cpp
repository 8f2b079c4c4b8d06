#include "gui/frame_view/roll_grid_work.h"

#include <memory>

namespace ostrel::gui {

// The roll holds no other kind of grid work, so the face it keeps is this.
GridWork& grid_work(RollSession& roll) {
  if (!roll.grid_view_work) roll.grid_view_work = std::make_unique<GridWork>();
  return static_cast<GridWork&>(*roll.grid_view_work);
}

const GridWork& grid_work(const RollSession& roll) {
  if (!roll.grid_view_work) roll.grid_view_work = std::make_unique<GridWork>();
  return static_cast<const GridWork&>(*roll.grid_view_work);
}

}  // namespace ostrel::gui
