/*
 * Forgets a roll's focus work in two steps, the render alone or the heals with it, and reaches
 * that work through one slot on the roll.
 */
#include "gui/focus/focus_roll_work.h"

namespace ostrel::gui {

void FocusWork::drop_render() {
  opened_frame_image.reset();
  pending_focus_render.reset();
}

void FocusWork::drop() {
  drop_render();
  focus_heal_preview.reset();
  forget_heal_jobs(focus_heal_job);
  focus_heal_cache.reset();
}

FocusWork& focus_work(RollSession& roll) { return view_work_in<FocusWork>(roll.focus_view_work); }

const FocusWork& focus_work(const RollSession& roll) { return view_work_in<FocusWork>(roll.focus_view_work); }

}  // namespace ostrel::gui
