// Moving through an open roll's frames: opening one in the focus view,
// stepping the cursor along the strip or through the grid (Shift extends
// the selection), and stepping to the neighbouring frame while one is open.
// None of these saves: they change only what is shown and selected.
#pragma once

#include "gui/roll/roll_session.h"

#include <cstdint>

namespace ostrel::gui {

// The selection becomes the frame alone, which is also the anchor and the
// cursor.
void select_only(RollSession& roll, uint32_t frame);

// Shows the frame in the focus view and selects it alone.
void open_frame(RollSession& roll, uint32_t frame);

// Moves the cursor `delta` places along the numbered frames, held at the
// ends; without a cursor on the list, to the last frame going back and the
// first going forward. The strip scrolls to it.
void step_to_adjacent_frame(RollSession& roll, int delta, bool extend);

// Moves the cursor through the grid: `delta` cells along a row and `rows`
// rows of `grid_columns` cells, held within the list.
void step_selection_in_grid(RollSession& roll, int delta, int rows, bool extend);

// While a frame is open, opens the one `offset` places away along the roll
// (by centre); nothing past either end.
void open_adjacent_frame(RollSession& roll, int offset);

}  // namespace ostrel::gui
