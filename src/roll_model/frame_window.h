// Frame windows along the roll: the window width an aspect gives, nudging
// the shown or selected frames' windows by 25 columns, and the heal spots
// that lie in a frame's window.
#pragma once

#include "records/session.h"
#include "roll_model/roll_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::gui {

inline constexpr float frame_window_step = 25.0f;

// The width of a frame window in level-0 columns for the aspect w : h on a
// roll `height` rows high (0 : 0 reads as 1.5 × height), within 2048 and
// 16384 columns per 3840 rows.
float frame_window_width(uint32_t w, uint32_t h, uint32_t height);

// The level-0 columns a frame's pictures show, about its centre: a frame
// length, except for the last frame of a roll that ended inside it. That
// one's span is shorter than a frame, has its centre in its middle (it
// starts where the frame before it ends), and ends where the film of the
// roll does: at the roll's end `roll_end`, or up to the unlit rest of the
// roll's last strip short of it. Its pictures show that span alone: a frame
// length would take in part of its neighbour and columns never scanned,
// which read as a band of fill. While the end is not final (`end_final`
// false: a scan still adds columns) the frame may yet grow, and keeps to a
// frame length like any frame the scan has not passed yet.
float frame_picture_width(const pipeline::FrameSpan& frame, float frame_length, uint32_t roll_end, bool end_final);

// Moves the opened frame's window, or else the selected frames', by one step
// of 25 columns along the roll: dx and dy are each -1, 0 or +1. With
// `follow_turns` the arrow is read on the frame as shown (turned and
// mirrored), so a quarter-turned frame moves with Up and Down; without, only
// dx counts. The frame's span moves by the same step, held within the
// `columns_written` columns of the roll (0: a roll whose width is not known,
// held at its start alone). A moved window is marked fixed,
// loses its orientation guess and its pictures are outdated. True when a
// window moved; nothing is saved.
bool move_frame_windows(RollModel& roll, int dx, int dy, bool follow_turns, uint32_t columns_written);
template <ExtendedRollModel Roll>
bool move_frame_windows(Roll&, int, int, bool, uint32_t) = delete;

// The roll's heal spots that overlap the frame's window (a spot that only
// touches its edge does not), the window held at the roll's first column,
// in the record's order; none for a frame that is not on the list. The
// first form gives their places in the roll's list.
std::vector<size_t> frame_heal_spot_indices(const RollModel& roll, uint32_t frame);
std::vector<Spot> spots_for_frame(const RollModel& roll, uint32_t frame);
// Of those, the spots that are on: what a heal or an export repairs.
std::vector<Spot> spots_on_for_frame(const RollModel& roll, uint32_t frame);

}  // namespace ostrel::gui
