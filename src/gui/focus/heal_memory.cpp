/*
 * Releases the buffers of the heal job, the patch fill and the grid heal for each roll whenever
 * the memory level is not ok.
 */
#include "gui/focus/heal_memory.h"

namespace ostrel::gui {

void release_heal_buffers(RollSession& roll) {
  focus_work(roll).focus_heal_job.buffers.release();
  focus_work(roll).patchfill_job.buffers.release();
  focus_work(roll).grid_heal_buffers.release();
}

void release_heal_buffers_on_low_memory(MemoryLevel level, std::vector<RollSession>& rolls) {
  if (level == MemoryLevel::ok) return;
  for (RollSession& roll : rolls) release_heal_buffers(roll);
}

}  // namespace ostrel::gui
