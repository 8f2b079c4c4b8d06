// Finding a roll's frames again while it grows: at most one detection per
// roll at a time, started once the roll has grown by two frame pitches (or
// when asked to), run on a thread of its own and taken back on the
// interface thread. A scan's roll is looked at every frame: while it runs
// the growth rule decides; once it has ended, one forced detection for the
// stop and one more for the final detection after its file is finished.
#pragma once

#include "gui/app_state.h"

#include <cstdint>

namespace ostrel::gui {

// Starts a detection of the roll's written columns unless one is pending,
// the roll is busy or its file has been compacted to its frames; without
// `force`, only after the first one once the roll has grown by twice the
// frame pitch since the last start.
void start_frame_redetection(RollSession& roll, const RepaintHandle& repaint, bool force);

// Takes a finished detection, if any, and applies it: frames placed by hand
// or restored from the record stay; every other frame is replaced by what
// was found, keeping its number where a found frame lies on it. True when
// a result was taken.
bool take_frame_redetection(RollSession& roll);

// Merges found frames into the roll's list (the step above, without the
// channel).
void merge_detected_frames(RollSession& roll, const pipeline::FrameDetectResult& found);

// The live scan view's rules for the scan's roll, once per frame.
void keep_scan_frames_detected(ScanSlot& slot, RollSession& roll, const RepaintHandle& repaint);

}  // namespace ostrel::gui
