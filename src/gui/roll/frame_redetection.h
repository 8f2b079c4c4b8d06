// Finding a roll's frames again while it grows: at most one detection per
// roll at a time, started once the roll has grown by two frame pitches (or
// when asked to), run on a thread of its own and taken back on the
// interface thread. A scan's roll is looked at every frame: while it runs
// the growth rule decides; once it has ended, one forced detection for the
// stop and one more for the final detection after its file is finished.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"

#include <cstdint>

namespace ostrel::gui {

// Starts a detection of the roll's written columns unless one is pending,
// the roll is busy or its file has been compacted to its frames; without
// `force`, only after the first one once the roll has grown by twice the
// frame pitch since the last start.
void start_frame_redetection(RollSession& roll, const RepaintHandle& repaint, bool force);

// A result is taken and applied by the roll's upkeep (detection_result.h).

// The live scan view's rules for the scan's roll, once per frame.
void keep_scan_frames_detected(ScanSlot& slot, RollSession& roll, const RepaintHandle& repaint);

}  // namespace ostrel::gui
