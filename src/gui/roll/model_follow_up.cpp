#include "gui/roll/model_follow_up.h"

#include <utility>

namespace ostrel::gui {

void invalidate_frame_preview(RollSession& roll, uint32_t frame) {
  roll.frame_pictures.erase({frame, false});
  roll.frame_pictures.erase({frame, true});
  // The grid asks again for a frame left without a picture; the focus view
  // renders and heals the open frame again.
  if (roll.opened_frame == frame && roll.focus_view_work) roll.focus_view_work->opened_frame_outdated();
}

void follow_model_changes(RollSession& roll) {
  if (roll.changes.empty()) return;
  const ModelChanges changes = std::exchange(roll.changes, ModelChanges{});
  for (const uint32_t n : changes.removed_frames) {
    roll.defect_counts.erase(n);
    roll.frame_pictures.erase({n, false});
    roll.frame_pictures.erase({n, true});
  }
  for (const uint32_t n : changes.outdated_pictures) invalidate_frame_preview(roll, n);
  if (changes.every_picture_outdated) roll.frame_pictures.clear();
  if (changes.conversion_changed) roll.roll_base_key = {};
  // The roll-wide Legacy analysis depends on the methods: run it again.
  if (changes.methods_changed) roll.analysis_key = {};
}

}  // namespace ostrel::gui
