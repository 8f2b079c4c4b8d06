// Swapping a roll's frame list for a freshly detected one. A detected frame
// lying where an old frame was takes over that frame's number, and with it
// every per-frame edit the roll keeps under the number; frames placed by
// hand can be kept as they are.
#pragma once

#include "pipeline/roll/frame_span.h"
#include "roll_model/roll_model.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ostrel::gui {

// The list the roll gets, with `next_frame_number` advanced for the new
// numbers; the roll's own list is left alone. With `keep_fixed` the fixed
// frames stay unchanged and no detected frame comes within 0.8 frame
// lengths of one; a detected frame inherits the number of the nearest old
// frame not yet taken that lies strictly closer than half a frame length
// (the earlier one on a tie).
std::vector<pipeline::FrameSpan> replaced_frame_list(const std::vector<pipeline::FrameSpan>& old_frames,
                                                     std::vector<pipeline::FrameSpan> detected, float frame_length,
                                                     bool keep_fixed, uint32_t& next_frame_number);

// The frames with edits of their own (a name among them) that replacing
// the roll's list with `detected` would delete: those that no detected
// frame lines up with, so that none takes their number. In list order.
std::vector<uint32_t> frames_losing_edits(const RollModel& roll, const std::vector<pipeline::FrameSpan>& detected,
                                          float frame_length);

// A frame of the new list that took no old number but has its centre
// inside an old frame takes that frame's own conversion: a roll converted
// frame by frame keeps its look when its frames are found again at another
// length (half frames inside a full one, say). Frames that kept their
// number keep their conversion as they are.
void carry_frame_methods(const std::vector<pipeline::FrameSpan>& old_frames,
                         const std::vector<pipeline::FrameSpan>& new_frames,
                         std::map<uint32_t, ColourMethod>& frame_methods);

// Drops from the selection every number no longer on the list (all of it
// for an empty list) and closes the opened frame when it left the list.
void keep_selection_on_list(RollModel& roll);

}  // namespace ostrel::gui
