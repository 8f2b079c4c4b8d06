// The limits the Legacy engine relies on when it divides by a constant or
// indexes a curve with one: a tables bundle file is outside input, and a
// bundle that breaks them is refused when it is loaded, so that the engine
// never meets a zero divisor, an empty curve or an index past a curve's end.
#pragma once

#include "base/result.h"
#include "legacy/tables/constants.h"
#include "legacy/tables/params.h"

namespace ostrel::legacy {

// The first broken limit, as one message naming the value and what was
// found: "key_level.div is 0", "wedge.pct_max is -1 (below 0)",
// "conf_a has 50 entries (wedge.pct_max 99 needs 100)",
// "subject.norm[1] is 64 (outside 0 to 63)".
Result<void> check_engine_limits(const Params& params, const Constants& constants);

}  // namespace ostrel::legacy
