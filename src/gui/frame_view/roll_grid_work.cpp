/*
 * Both overloads use the roll's grid_view_work slot, so readers and writers share one GridWork.
 */
#include "gui/frame_view/roll_grid_work.h"

namespace ostrel::gui {

GridWork& grid_work(RollSession& roll) { return view_work_in<GridWork>(roll.grid_view_work); }

const GridWork& grid_work(const RollSession& roll) { return view_work_in<GridWork>(roll.grid_view_work); }

}  // namespace ostrel::gui
