// Frame windows along the roll: nudging the shown or selected frames' windows
// by 25 columns, and the roll's frame aspect with the window width it gives.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::gui {

inline constexpr float frame_window_step = 25.0f;

// The width of a frame window in level-0 columns for the aspect w : h on a
// roll `height` rows high (0 : 0 reads as 1.5 × height), within 2048 and
// 16384 columns per 3840 rows.
float frame_window_width(uint32_t w, uint32_t h, uint32_t height);

// Moves the opened frame's window, or else the selected frames', by one step
// of 25 columns along the roll: dx and dy are each -1, 0 or +1. With
// `follow_turns` the arrow is read on the frame as shown (turned and
// mirrored), so a quarter-turned frame moves with Up and Down; without, only
// dx counts. A moved window is marked fixed and loses its orientation
// guess. Saves when a window moved.
Result<void> shift_frame_window(RollSession& roll, int dx, int dy, bool follow_turns);

// Sets the roll's frame aspect and window width, forgets what was measured
// on the old windows, saves, then empties the record's deleted frames and
// asks the next detection to replace the frame list. Nothing happens for
// the aspect the roll already has.
Result<void> apply_frame_aspect_ratio(RollSession& roll, uint32_t w, uint32_t h);

// The roll's heal spots that overlap the frame's window (a spot that only
// touches its edge does not), the window held at the roll's first column,
// in the record's order; none for a frame that is not on the list. The
// first form gives their places in the roll's list.
std::vector<size_t> frame_heal_spot_indices(const RollSession& roll, uint32_t frame);
std::vector<Spot> spots_for_frame(const RollSession& roll, uint32_t frame);

}  // namespace ostrel::gui
