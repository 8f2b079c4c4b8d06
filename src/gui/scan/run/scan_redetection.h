// Finding the frames of a scan's roll while it grows: while the scan runs
// the growth rule decides (roll/frame_redetection.h); once it has ended,
// one forced detection for the stop and one more for the final detection
// after its file is finished.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"
#include "gui/services/repaint.h"

namespace ostrel::gui {

// The live scan view's rules for the scan's roll, once per frame.
void keep_scan_frames_detected(ScanSlot& slot, RollSession& roll, const RepaintHandle& repaint);

}  // namespace ostrel::gui
