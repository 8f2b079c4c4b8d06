#include "gui/roll/frame_window_steps.h"

#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_record.h"

namespace ostrel::gui {

float frame_picture_width(const RollSession& roll, const pipeline::FrameSpan& frame) {
  return frame_picture_width(frame, roll.frame_length_px, roll.roll_length->load(), !roll.scan_adds_columns);
}

Result<void> shift_frame_window(RollSession& roll, int dx, int dy, bool follow_turns) {
  const bool moved = move_frame_windows(as_model(roll), dx, dy, follow_turns, roll.roll_length->load());
  follow_model_changes(roll);
  if (!moved) return {};
  // Along the strip as scanned (the Scan tab), the strip keeps the frame
  // the keys move from in view.
  if (!follow_turns && roll.last_clicked) bring_frame_into_view(roll, *roll.last_clicked);
  return save_roll_session(roll);
}

Result<void> apply_frame_aspect_ratio(RollSession& roll, uint32_t w, uint32_t h) {
  if (roll.aspect_w == w && roll.aspect_h == h) return {};
  roll.aspect_w = w;
  roll.aspect_h = h;
  if (roll.scan) roll.frame_length_px = frame_window_width(w, h, roll.scan->layout->height());
  roll.frame_analysis.clear();
  roll.autolevel_inputs.clear();
  roll.defect_counts.clear();
  roll.infrared_refused.clear();
  forget_every_picture(roll);
  Result<void> saved = save_roll_session(roll);
  // The file just written still lists them; the next save writes none.
  roll.session.deleted_frames.clear();
  // A detection still under way looks for frames of the old length: its
  // answer is not awaited, and the one at this aspect starts once its
  // thread has ended.
  roll.detection_job.reset();
  roll.redetect_replace = true;
  roll.last_detection_frontier = 0;
  return saved;
}

}  // namespace ostrel::gui
