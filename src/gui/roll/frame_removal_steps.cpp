/*
 * Drops the frames through the roll's model, then has the roll follow what changed.
 */
#include "gui/roll/frame_removal_steps.h"

#include "gui/roll/model_follow_up.h"

namespace ostrel::gui {

void drop_frames_and_follow(RollSession& roll, std::span<const uint32_t> numbers) {
  drop_frames(as_model(roll), numbers);
  follow_model_changes(roll);
}

}  // namespace ostrel::gui
