// The roll strip while its roll is being scanned: the view follows the
// scan's growing end, at the zoom that shows the roll's whole height, until
// the photographer pans or zooms; the fit button then keeps the whole roll
// in view as it grows; once the scan has ended, the whole roll is fitted.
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

}  // namespace ostrel::gui
