// Filling the Legacy half of a frame's render parameters from the roll's
// analysis, and the comparison the views use to decide whether a frame must
// be rendered again.
#pragma once

#include "legacy/render_params.h"

namespace ostrel::legacy {

// Writes the Legacy half (and the hd switch that chooses the look) from one
// roll's decisions and one of its frames, with the frame's colour correction
// folded into the contrast and the printer keys. Leaves the levels half as
// it is. The keys come from the process's Legacy tables; the caller has made
// sure they loaded (without them the keys are 0).
void legacy_preview_params(PreviewParams& params, const RollDecisions& roll, const FrameDecisions& frame,
                           const Correction& correction);

}  // namespace ostrel::legacy
