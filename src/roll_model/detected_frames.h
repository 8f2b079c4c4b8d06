// What a frame detection's answer means for the roll's frame list: the
// aspect a chosen frame length stands for, the frames the user deleted
// kept out, and the growing tail of a scan merged into the list with new
// frames numbered in roll order. The window's step that applies an answer
// is gui/roll/detection_result.h.
#pragma once

#include "pipeline/roll/frame_span.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {

// Frames the user deleted stay deleted: a detected frame strictly closer
// than half a frame length to a deleted centre is dropped.
void drop_deleted_frames(std::vector<pipeline::FrameSpan>& detected, const std::vector<float>& deleted,
                         float frame_length);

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

// Whether a frame's place on a roll scanned up to `frontier` will no longer
// move: it is wholly scanned (frontier >= centre + p / 2) and, unless it was
// placed by hand, centred below the tail threshold.
bool frame_place_settled(const pipeline::FrameSpan& frame, uint32_t frontier, float frame_length);

// The numbered frames, in roll order from the roll's start, up to the first
// one whose place is not settled: the frames between which a growing roll's
// gaps will stay where they are.
std::vector<pipeline::FrameSpan> settled_leading_frames(const std::vector<pipeline::FrameSpan>& frames,
                                                        uint32_t frontier, float frame_length);

// The widest gap a growing roll's film base is read in, 0.35 frame lengths:
// frames the detector puts on its pitch (at most 1.3 frame lengths apart)
// leave at most 0.3 frame lengths between them, so a wider gap holds a frame
// the detection has not placed yet, or part of a picture beside frames it
// has placed wrong. 0 for a length that is not a positive number.
uint32_t widest_settled_gap(float frame_length);

// The merged list: the current frames that are fixed or centred below the
// tail threshold of `kept_frontier`, then each detected frame farther than
// 0.8 frame lengths from all of those and from the detected frames already
// taken, sorted by centre (stable). A detected frame strictly nearer than
// half a frame length to a current tail frame it replaces takes that
// frame's number (the nearest one, each number once); the other frames
// without a number are numbered from `next_frame_number` in that order.
//
// `kept_frontier` is the frontier of the detection that placed the current
// frames (at most the new one): a frame that detection saw in its tail,
// cut by the end of the columns it read, is placed again by the new one
// rather than kept where it was only guessed.
std::vector<pipeline::FrameSpan> merged_frame_list(const std::vector<pipeline::FrameSpan>& frames,
                                                   const std::vector<pipeline::FrameSpan>& detected, float frame_length,
                                                   uint32_t kept_frontier, uint32_t& next_frame_number);

}  // namespace ostrel::gui
