// The grid pictures a roll keeps. A picture with its RGB copy and its
// overlays takes about a megabyte and a half, so a roll of thousands of
// frames cannot keep one for every frame: the frames in sight (and the
// opened one) keep theirs, and besides them at most grid_pictures_kept
// others, the ones last in sight (or last made) first. A dropped picture,
// with its overlays, is asked for again once its frame comes into sight.
// Every frame is still rendered once, for its first levels and its
// orientation; its analysis stays, all but its cell grid, which goes with
// the picture and is made again by rendering the frame once the frame's
// levels must be solved on a new film base.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::gui {

struct RollSession;

// Pictures kept besides those of the frames in sight: a few screens of the
// grid at its smallest cells, so that scrolling back shows them at once.
inline constexpr size_t grid_pictures_kept = 96;

// Notes the frames in sight (`RollSession::grid_in_sight`) and the opened
// frame as seen in this update, then drops the pictures not in sight, the
// longest unseen first, until grid_pictures_kept are left besides those in
// sight. Returns how many it dropped.
size_t bound_grid_pictures(RollSession& roll);

// Notes that a grid picture of `frame` has just come: it counts as seen
// now, and is no longer one that was dropped.
void note_grid_picture_made(RollSession& roll, uint32_t frame);

// Whether the frame at list position `index`, which has no grid picture
// and none on its way, should be asked for one: always, unless its picture
// was dropped to keep their number bounded and it is out of sight, waits
// for no first levels and needs its cell grid for no new film base.
bool grid_picture_due(const RollSession& roll, size_t index);

}  // namespace ostrel::gui
