// Finding a roll's frames again while it grows: at most one detection per
// roll at a time, started once the roll has grown by two frame pitches (or
// when asked to), run on a thread of its own and taken back on the
// interface thread. A scan's roll is looked at every frame
// (gui/scan/run/scan_redetection.h).
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

// Starts a detection of the roll's written columns unless one is pending,
// the roll is busy or its file has been compacted to its frames; without
// `force`, only after the first one once the roll has grown by twice the
// frame pitch since the last start.
void start_frame_redetection(RollSession& roll, const RepaintHandle& repaint, bool force);

// Why a re-detection the photographer asked for cannot run on the roll, as
// a sentence; none when it can (a detection under way is waited for).
std::optional<std::string> redetection_refusal(const RollSession& roll);

// A result is taken and applied by the roll's upkeep (detection_result.h).

// Looks for the roll's frames at this aspect as a re-run there would find
// them, leaving the roll as it is: starts the look, or takes its result
// once it is in (`detection_look`); a look at another aspect is dropped.
void look_for_frames_at(RollSession& roll, bool aspect_auto, uint32_t ratio_w, uint32_t ratio_h,
                        const RepaintHandle& repaint);

}  // namespace ostrel::gui
