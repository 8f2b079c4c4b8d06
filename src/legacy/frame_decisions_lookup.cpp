/*
 * Scales a level-0 left edge to prescan columns and returns the first decision near enough, which
 * need not be the nearest.
 */
#include "legacy/frame_decisions_lookup.h"

#include "base/num.h"
#include "legacy/prescan.h"

#include <cmath>

namespace ostrel::legacy {

const FrameDecisions* decisions_for_frame(const RollDecisions& decisions, uint32_t x_start) {
  const auto x = sat_cast<int64_t>(std::round(static_cast<double>(x_start) * prescan_scale));
  if (x < 0) return nullptr;
  const auto ux = static_cast<uint64_t>(x);
  for (const FrameDecisions& f : decisions.frames) {
    // Unsigned, so the smaller edge is taken from the larger.
    const uint64_t distance = f.x0 > ux ? f.x0 - ux : ux - f.x0;
    if (distance <= decision_match_columns) return &f;
  }
  return nullptr;
}

}  // namespace ostrel::legacy
