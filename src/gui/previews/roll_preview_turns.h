// The roll list's preview strip shows each frame as the roll's record turns
// and mirrors it: a frame lying wholly inside the strip is turned in its
// place and, when the turn makes it taller than the strip, shrunk to fit its
// span, the rest of the span left black.
#pragma once

#include "gui/roll/roll_helpers.h"
#include "records/session.h"

#include <cstdint>

namespace ostrel::gui {

// The strip starts at column `first_column` of pyramid level `level`.
void turn_roll_preview_frames(RgbImage& picture, const SessionJson& session, uint64_t first_column, uint32_t level);

}  // namespace ostrel::gui
