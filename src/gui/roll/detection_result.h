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

// The aspect ratio whose nominal frame length on a roll `height` rows high
// equals `frame_length` exactly, tried in the order 3:4, 3:2, 2:1, 65:24;
// 3:2 when none does.
std::pair<uint32_t, uint32_t> aspect_for_frame_length(float frame_length, uint32_t height);

// What a re-run of detection found, as a sentence: "Found 6 frames.".
std::string found_frames_text(const std::vector<pipeline::FrameSpan>& frames);

// Where the settled part of a scanned roll ends: frames centred below it
// keep their place while the detector's view of the tail replaces the rest.
// frontier - (max(2000, 0.3 p) + 0.5 p + 2 p).
double merge_tail_threshold(uint32_t frontier, float frame_length);

// The merged list: the current frames that are fixed or centred below the
// tail threshold, then each detected frame farther than 0.8 frame lengths
// from all of those and from the detected frames already taken, sorted by
// centre (stable). A detected frame strictly nearer than half a frame length
// to a current tail frame it replaces takes that frame's number (the nearest
// one, each number once); the other frames without a number are numbered
// from `next_frame_number` in that order.
std::vector<pipeline::FrameSpan> merged_frame_list(const std::vector<pipeline::FrameSpan>& frames,
                                                   const std::vector<pipeline::FrameSpan>& detected, float frame_length,
                                                   uint32_t frontier, uint32_t& next_frame_number);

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
