/*
 * Swaps in a detected frame list, then brings the frame methods and selection into line with it
 * before saving.
 */
#include "gui/roll/frame_list_replace_steps.h"

#include "gui/roll/roll_record.h"

#include <utility>

namespace ostrel::gui {

Result<void> replace_frame_list(RollSession& roll, std::vector<pipeline::FrameSpan> detected, bool keep_fixed) {
  // Kept aside because both the renumbering and the carrying of methods compare against the old
  // list.
  std::vector<pipeline::FrameSpan> old_frames = std::move(roll.frames);
  roll.frames =
      replaced_frame_list(old_frames, std::move(detected), roll.frame_length_px, keep_fixed, roll.next_frame_number);
  carry_frame_methods(old_frames, roll.frames, roll.frame_methods);
  keep_selection_on_list(roll);
  roll.redetect_error.reset();
  return save_roll_session(roll);
}

}  // namespace ostrel::gui
