/*
 * Has the model drop the frames first, then lets the roll follow the change.
 */
#include "gui/roll/frame_removal.h"

#include "gui/roll/model_follow_up.h"

namespace ostrel::gui {

void drop_frames(RollSession& roll, std::span<const uint32_t> numbers) {
  drop_frames(as_model(roll), numbers);
  follow_model_changes(roll);
}

}  // namespace ostrel::gui
