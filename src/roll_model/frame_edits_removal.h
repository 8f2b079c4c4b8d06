// Removing rows of the frame inspector: recorded edits of a frame go, and
// that aspect of the frame returns to its default; heal spots go from the
// roll's list. Whatever is removed at once is one undo step.
#pragma once

#include "roll_model/edit_snapshot.h"
#include "roll_model/roll_model.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::gui {

// A row of the inspector: (kind, value). Kind 3 is an edit of the frame by
// its seq, kind 4 a heal spot by its index in the roll's list; rows of
// kinds 0 to 2 cannot be removed.
using InspectorRow = std::pair<uint64_t, uint64_t>;
inline constexpr uint64_t inspector_row_edit = 3;
inline constexpr uint64_t inspector_row_spot = 4;

// What a removal of rows takes away: the frame's edits still listed and the
// heal spots still on the roll's list (each once, ascending), and the kind
// of undo step it makes.
struct EditRemoval {
  std::vector<FrameOp> edits;
  std::vector<size_t> spots;
  EditKind kind = EditKind::Grade;
  bool empty() const { return edits.empty() && spots.empty(); }
};

// The removal the rows name; rows that name nothing (an edit no longer
// listed, a spot past the list) are left out.
EditRemoval edit_removal_of(const RollModel& roll, uint32_t frame, std::span<const InspectorRow> rows);

// Takes the edits off the frame's history (each aspect back at its default,
// the frame's pictures outdated) and the spots off the roll's list. Neither
// records an undo step nor saves.
void remove_frame_edits(RollModel& roll, uint32_t frame, const EditRemoval& removal);
template <ExtendedRollModel Roll>
void remove_frame_edits(Roll&, uint32_t, const EditRemoval&) = delete;

}  // namespace ostrel::gui
