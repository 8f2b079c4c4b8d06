#include "gui/roll/model_follow_up.h"

#include "roll_model/frame_lookup.h"

#include <utility>

namespace ostrel::gui {

void forget_frame_pictures(RollSession& roll, uint32_t frame) {
  if (roll.frame_view_work) roll.frame_view_work->frame_pictures_outdated(frame);
}

void forget_every_picture(RollSession& roll) {
  if (roll.frame_view_work) roll.frame_view_work->every_picture_outdated();
}

void bring_frame_into_view(RollSession& roll, uint32_t frame) {
  const pipeline::FrameSpan* f = find_frame(roll.frames, frame);
  if (f != nullptr && roll.frame_view_work) roll.frame_view_work->bring_into_view(f->center_x);
}

void invalidate_frame_preview(RollSession& roll, uint32_t frame) {
  forget_frame_pictures(roll, frame);
  // The grid asks again for a frame left without a picture; the focus view
  // renders and heals the open frame again.
  if (roll.opened_frame == frame && roll.focus_view_work) roll.focus_view_work->opened_frame_outdated();
}

void follow_model_changes(RollSession& roll) {
  if (roll.changes.empty()) return;
  const ModelChanges changes = std::exchange(roll.changes, ModelChanges{});
  for (const uint32_t n : changes.removed_frames) {
    roll.defect_counts.erase(n);
    forget_frame_pictures(roll, n);
  }
  for (const uint32_t n : changes.outdated_pictures) invalidate_frame_preview(roll, n);
  if (changes.every_picture_outdated) forget_every_picture(roll);
  if (changes.conversion_changed) roll.roll_base_key = {};
  // The roll-wide Legacy analysis depends on the methods: run it again.
  if (changes.methods_changed) roll.analysis_key = {};
}

}  // namespace ostrel::gui
