// The window's steps on frame windows (roll_model/frame_window.h holds the
// rules): a nudge that is drawn again and saved, and a new frame aspect,
// which also sets the roll's detection going again.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "roll_model/frame_window.h"

#include <cstdint>

namespace ostrel::gui {

// Moves the opened or selected frames' windows by one step (see
// `move_frame_windows`); saves when a window moved. Without `follow_turns`
// (along the strip as scanned) the strip then scrolls to the cursor frame.
Result<void> shift_frame_window(RollSession& roll, int dx, int dy, bool follow_turns);

// The level-0 columns the frame's pictures show on this roll
// (frame_picture_width): its own window for the frame the roll's final end
// cuts, else the roll's frame length.
float frame_picture_width(const RollSession& roll, const pipeline::FrameSpan& frame);

// Sets the roll's frame aspect and window width, forgets what was measured
// on the old windows, saves, then empties the record's deleted frames and
// asks the next detection to replace the frame list. Nothing happens for
// the aspect the roll already has.
Result<void> apply_frame_aspect_ratio(RollSession& roll, uint32_t w, uint32_t h);

}  // namespace ostrel::gui
