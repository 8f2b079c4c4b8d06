/*
 * Turns and mirrors frames through the roll's model. The two user commands share one path that
 * takes an undo snapshot, changes the model, follows up and saves, while the direct setter only
 * changes the model and follows up.
 */
#include "gui/roll/frame_orientation_steps.h"

#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"

#include <vector>

namespace ostrel::gui {
namespace {

// One turn or mirror onto the opened frame or else the selected frames, as
// one undo step, and the roll saved.
Result<void> change_selected_orientation(RollSession& roll, OrientationStep step) {
  const std::vector<uint32_t> frames = frames_to_orient(roll);
  // Leaves before the snapshot, so that a command without frames adds no empty undo step.
  if (frames.empty()) return {};
  push_undo_snapshot_now(roll, EditKind::Orientation, false);
  orient_frames(as_model(roll), frames, step);
  follow_model_changes(roll);
  return save_roll_session(roll);
}

}  // namespace

Result<void> rotate_selected_frames(RollSession& roll, int8_t steps) {
  // Without this return, 0 would fail the test below and turn the frames anticlockwise.
  if (steps == 0) return {};
  return change_selected_orientation(roll,
                                     steps > 0 ? OrientationStep::turn_clockwise : OrientationStep::turn_anticlockwise);
}

Result<void> flip_selected_frames(RollSession& roll, int axis) {
  // Every axis other than 1 mirrors top to bottom, not just 0.
  return change_selected_orientation(roll,
                                     axis == 1 ? OrientationStep::mirror_left_right : OrientationStep::mirror_top_bottom);
}

void set_frame_orientation_and_follow(RollSession& roll, uint32_t frame, uint8_t quarter_turns, bool mirror_left_right,
                           bool mirror_top_bottom, bool by_hand) {
  set_frame_orientation(as_model(roll), frame, quarter_turns, mirror_left_right, mirror_top_bottom, by_hand);
  follow_model_changes(roll);
}

}  // namespace ostrel::gui
