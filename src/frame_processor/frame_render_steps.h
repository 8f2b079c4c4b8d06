// A request's render in its two steps, so that a batch's frames can be read
// and converted side by side while the one orientation detector judges
// them in turn: the read (the frame's columns, the plain preview or the
// converted render, turned already when no guess is asked for) and the
// finish (the guess, then the turn still owed). render_frame_request is
// the one after the other.
#pragma once

#include "base/result.h"
#include "frame_processor/frame_render.h"

#include <cstdint>
#include <vector>

namespace ostrel::frame_processor {

// A frame read for its request: the result without its picture, the
// picture as read, and what is left to do to it.
struct ReadFrame {
  FrameRenderResult result;
  std::vector<uint8_t> rgba;
  std::vector<uint16_t> samples;  // in place of rgba when `sixteen_bit`
  bool sixteen_bit = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t still_to_turn = 0;
  bool detect = false;  // the guess is still to make on this picture
};

// The read step; safe to run for several requests at once on one scan
// file. Errors as render_frame_request's.
Result<ReadFrame> read_frame_for_request(const FrameRenderRequest& request, const pipeline::ScanFile& scan,
                                         uint32_t roll_width);

// The finish step, one frame at a time for a detector.
FrameRenderResult finish_frame_render(ReadFrame frame, DetectorSlot& detector);

}  // namespace ostrel::frame_processor
