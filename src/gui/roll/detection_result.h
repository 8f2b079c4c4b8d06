// What a roll does with a frame detection's answer: on a roll whose aspect
// is measured from the film it first settles the aspect from the frame
// length the detector chose; then it replaces the frame list (after an
// aspect change, or at the end of a scan keeping the frames placed by hand)
// or merges the growing tail of a scan into it. New frames are numbered in
// roll order and the selection keeps to the frames that remain.
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"
#include "pipeline/roll/frame_detection.h"
#include "roll_model/detected_frames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {

// The detection job's one message: the frames found (or the detector's
// error), the scanned width it looked at (`frontier`), whether it chose the
// frame length itself (`auto_aspect_found`) and that length
// (`auto_frame_length`).
using DetectionResult = Result<pipeline::FrameDetectResult>;

// Applies one detection result to the roll; a new detection is started
// through `repaint`'s roll when the result settled the roll on another
// aspect. The detector's error is kept in `redetect_error` with the frame
// list unchanged.
void apply_detection_result(RollSession& roll, DetectionResult result, const RepaintHandle& repaint);

// Takes the roll's detection result if one has arrived and applies it; true
// when one was taken. A job whose thread went away without a word counts as
// still running. Afterwards, a replacement asked for while no detection is
// pending starts one.
bool take_detection_result(RollSession& roll, const RepaintHandle& repaint);

}  // namespace ostrel::gui
