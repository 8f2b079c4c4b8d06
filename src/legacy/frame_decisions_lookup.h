// Which of the roll analysis's frame decisions belong to a frame of the
// roll's record. The analysis finds frames by their left edge on the
// prescan strip; the record knows them by their level-0 columns.
#pragma once

#include "records/legacy_decisions.h"

#include <cstdint>

namespace ostrel::legacy {

// Frame decisions are found by the frame's left edge on the prescan strip:
// round(x_start x 0.038125) within this many columns of `x0`.
inline constexpr uint64_t decision_match_columns = 4;

// The first frame whose decisions start within decision_match_columns
// prescan columns of where the frame whose level-0 left edge is `x_start`
// lies on the prescan; null when none does.
const FrameDecisions* decisions_for_frame(const RollDecisions& decisions, uint32_t x_start);

}  // namespace ostrel::legacy
