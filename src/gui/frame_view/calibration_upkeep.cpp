#include "gui/frame_view/calibration_upkeep.h"

#include "gui/frame_view/grid_previews.h"
#include "gui/roll/roll_calibration.h"
#include "roll_model/frame_levels.h"

namespace ostrel::gui {

void keep_frame_levels(RollSession& roll) {
  if (!roll.levels_dirty) return;
  if (!refresh_roll_calibration(roll, false)) return;
  recompute_all_frame_levels(roll);
  // While the grid fills in, the calibration moves with nearly every batch
  // of first levels: the new levels go with the grid's next write, one for
  // many frames. Otherwise they are handed to the writer at once; the
  // interface never waits for the disk. A failed write is logged by the
  // writer; the levels stay in memory.
  ++roll.grid_changes_unsaved;
  (void)save_grid_changes(roll);
}

}  // namespace ostrel::gui
