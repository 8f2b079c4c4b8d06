// Hand edits of the frames on the roll strip: a frame box dragged by an
// edge slides the frame along the roll, "New Frame" adds one where the
// strip was right-clicked, and a neutral pick on the strip solves the
// roll's correction that makes the picked pixel grey. These are the rules;
// roll_view.cpp turns the pointer into calls of them.
#pragma once

#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>

namespace ostrel::gui {

// How near an edge (level-0 columns) the pointer grabs it: 8 points on
// screen, but never more than 120 columns.
float frame_grab_distance(float zoom);

// A frame box: the columns its pictures show about the frame's centre
// (frame_picture_width: `frame_length_px`, or the own window of the frame
// a stopped scan cut), its own window while the roll has no frame length
// yet.
struct FrameBox {
  float left = 0.0f;
  float right = 0.0f;
};
FrameBox frame_box(const RollSession& roll, const pipeline::FrameSpan& frame);

// The first frame, in roll order, with an edge within `grab` columns of
// `column`.
std::optional<size_t> frame_edge_at(const RollSession& roll, float column, float grab);

// An edge drag under way: the frame's index and where it stood when the
// drag began.
struct FrameDrag {
  size_t index = 0;
  pipeline::FrameSpan start;
};

// One frame of a drag: the centre moves by `delta_columns`, and its window
// (x_start, x_end) moves with it by the same whole number of columns since
// the drag began; all three stay within 0 .. `columns_written`. The frame
// is marked placed by hand, its orientation is detected again and its
// pictures are made again. False when the drag's frame is gone.
bool drag_frame_by(RollSession& roll, const FrameDrag& drag, float delta_columns, uint32_t columns_written);

// "New Frame" at `column`: numbered next, `frame_length_px` wide and cut to
// 0 .. `columns_written`, placed by hand, inserted in centre order and then
// the only frame selected. Saves the roll.
Result<void> add_frame_at(RollSession& roll, float column, uint32_t columns_written);

enum class NeutralPickOutcome : uint8_t {
  Outside,      // off the written scan: the mode stays on
  Unreadable,   // the tile could not be read: the mode stays on
  LegacyFrame,  // the frame there takes the Legacy look: the mode ends, nothing changes
  Unsolved,     // no correction makes it grey: the mode ends
  Picked,       // the roll's correction changed and was saved
};

// The neutral pick at level-0 (column, row): reads the pixel's tile from
// the scan file and, unless the nearest frame takes the Legacy look, solves
// the roll's correction that makes it grey. Turns the mode off except for
// Outside and Unreadable.
NeutralPickOutcome neutral_pick_at(RollSession& roll, float column, float row, uint32_t columns_written);

}  // namespace ostrel::gui
