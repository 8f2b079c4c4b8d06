// Removing rows of the frame inspector: recorded edits of a frame go, and
// that aspect of the frame returns to its default; heal spots go from the
// roll's list. Whatever is removed at once is one undo step.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <span>
#include <utility>

namespace ostrel::gui {

// A row of the inspector: (kind, value). Kind 3 is an edit of the frame by
// its seq, kind 4 a heal spot by its index in the roll's list; rows of
// kinds 0 to 2 cannot be removed.
using InspectorRow = std::pair<uint64_t, uint64_t>;
inline constexpr uint64_t inspector_row_edit = 3;
inline constexpr uint64_t inspector_row_spot = 4;

// Removes what the rows name and saves. Rows that name nothing (an edit no
// longer listed, a spot past the list) are ignored; when none is left,
// nothing is recorded or saved.
Result<void> remove_frame_edits(RollSession& roll, uint32_t frame, std::span<const InspectorRow> rows);

}  // namespace ostrel::gui
