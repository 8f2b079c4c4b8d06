// The roll strip while its roll is being scanned: the view follows the
// scan's growing end, at the zoom that shows the roll's whole height, until
// the photographer pans or zooms; the fit button then keeps the whole roll
// in view as it grows; once the scan has ended, the whole roll is fitted.
// And the strip following the keys: a step or a nudge scrolls it to the
// frame it moved to.
#pragma once

#include "gui/frame_view/roll_view.h"
#include "gui/frame_view/tile_viewer.h"

#include <imgui.h>

#include <cstdint>
#include <optional>

namespace ostrel::gui {

// The view of a roll of `columns` × `height` in a view of `size` points for
// the follow mode; none for `none` or while no column is written. A roll
// that fits at full height is shown whole, centred.
std::optional<StripFit> follow_strip(StripFollow follow, ImVec2 size, uint32_t columns, uint32_t height);

// How far in from the view's edges a frame the keys moved to is brought.
inline constexpr float frame_scroll_margin = 24.0f;

// Pans the strip along the roll so that the frame window of the viewer's
// frame length centred on level-0 column `center_x` lies at least
// `frame_scroll_margin` inside the visible rectangle on its left, or else on
// its right: only one side is mended, so a frame wider than the view ends
// aligned on its left edge. Nothing happens before the strip has drawn. A
// pan that moves the strip ends following the scan, as a drag does.
void scroll_strip_to_frame(TileViewer& viewer, float center_x);

}  // namespace ostrel::gui
