// The focus view's canvas over a roll, with what the frame view lends it:
// the viewer's tiles while the roll is current, and the frame's grid
// picture. Interface thread.
#pragma once

#include "gui/focus/focus_view.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <cstddef>

namespace ostrel::gui {

// The canvas for the frame at `index` of the roll's list; the lent tiles
// look up and ask for the viewer's, which outlives the update it is for.
FocusCanvas focus_canvas(TextureRegistry& textures, PaintArena& paint_arena, RepaintHandle repaint, RollSession& roll,
                         size_t index);

}  // namespace ostrel::gui
