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

}  // namespace ostrel::gui
