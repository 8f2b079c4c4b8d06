#include "gui/focus/focus_roll_work.h"

#include <memory>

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

// The roll holds no other kind of view work, so the face it keeps is this.
FocusWork& focus_work(RollSession& roll) {
  if (!roll.focus_view_work) roll.focus_view_work = std::make_unique<FocusWork>();
  return static_cast<FocusWork&>(*roll.focus_view_work);
}

const FocusWork& focus_work(const RollSession& roll) {
  if (!roll.focus_view_work) roll.focus_view_work = std::make_unique<FocusWork>();
  return static_cast<const FocusWork&>(*roll.focus_view_work);
}

}  // namespace ostrel::gui
