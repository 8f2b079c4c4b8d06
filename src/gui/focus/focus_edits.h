// What a click on the focused frame changes: in heal mode a heal spot added
// where the pointer is (with its source found beside it) or the spot under
// the pointer removed, each one undo step and a save; with the neutral pick
// on, the Finetune correction set so that the pixel under the pointer
// renders grey. Interface thread.
#pragma once

#include "base/result.h"
#include "gui/focus/heal_source.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_session.h"

#include <array>
#include <cstdint>
#include <functional>

namespace ostrel::gui {

// Appends a spot of radius `heal_size` at the point (u, v) of the unturned
// frame, its source found through `read`, its seq the next edit_seq.
Result<void> add_heal_spot(RollSession& roll, uint32_t frame, std::array<float, 2> uv, const HealWindowReader& read);

// Removes the roll's spot at `index` and empties the inspector's ticked rows.
Result<void> remove_heal_spot(RollSession& roll, size_t index);

// Reads one full-resolution tile (column x / 512, row y / 512) as shown.
using FocusTileReader = std::function<Result<RgbaImage>(uint32_t column, uint32_t row)>;
FocusTileReader scan_tile_reader(const RollSession& roll);

enum class FocusPick : uint8_t { picked, unchanged, unreadable };

// The neutral pick at the point (u, v) of the unturned frame. A tile that
// cannot be read changes nothing and leaves the pick on; otherwise the
// pick goes off, and a changed correction is applied to the frames it
// applies to (one Grade step, saved).
FocusPick pick_neutral_on_frame(RollSession& roll, uint32_t frame, std::array<float, 2> uv,
                                const FocusTileReader& read);

}  // namespace ostrel::gui
