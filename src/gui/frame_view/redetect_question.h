// The question asked before a roll's frames are found again: a new
// detection replaces the frame layout, so the window names the aspect it
// will use, says how many frames' edits it would delete (the frames are
// looked for at that aspect first) and waits for "Re-run detection" or
// "Cancel". Its state is the
// Processing tab's question flag; the answer is acted on after the window
// is drawn.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

inline constexpr const char* redetect_title = "Re-run frame detection";

// The roll's aspect as the question sees it.
struct RedetectAspect {
  bool aspect_auto = false;
  uint32_t ratio_w = 3;
  uint32_t ratio_h = 2;
};

struct RedetectAnswer {
  bool confirm = false;
  bool cancel = false;
};

// "Auto: measured from the film" for an automatic aspect whatever ratio is
// stored; else the preset's name, or "Custom {w}:{h}".
std::string redetect_aspect_name(const RedetectAspect& aspect);

// The question's sentence with the aspect's name.
std::string redetect_question_text(const RedetectAspect& aspect);

// What a re-run would do to the per-frame edits, from the frames looked for
// at the aspect before the answer: still looking, the frames whose edits
// it would delete, or why that is not known. The frames the user deleted
// stay deleted at the roll's own aspect; at another one every frame is
// looked for again, and those found where deleted frames were come back.
struct RedetectOutlook {
  bool looking = false;
  std::vector<uint32_t> losing_edits;
  std::optional<std::string> unknown;  // why the frames could not be looked for
  size_t staying_deleted = 0;          // deleted frames a re-run leaves out
  size_t coming_back = 0;              // frames found where deleted frames were
};

// Looks for the current roll's frames at the aspect (look_for_frames_at)
// and tells what a re-run there would delete.
RedetectOutlook redetect_outlook(RollSession& roll, const RedetectAspect& aspect, const RepaintHandle& repaint);

// The note on edits: kept, the number of frames whose edits are deleted
// for good, or that this is not known yet.
std::string redetect_edits_text(const RedetectOutlook& outlook);

// What a re-run does to the deleted frames, once the frames have been
// looked for: how many come back, or how many stay deleted; none when the
// roll has no deleted frames.
std::optional<std::string> redetect_deleted_text(const RedetectOutlook& outlook);

// "Re-run detection" sets `confirm` (while the frames are still looked for
// it waits), "Cancel" sets `cancel`.
void draw_redetect_buttons(RedetectAnswer& answer, bool looking);

// The window's body, 360 points wide: the question, the note on edits, the
// note on deleted frames, and the buttons.
void draw_redetect_question(const RedetectAspect& aspect, const RedetectOutlook& outlook, RedetectAnswer& answer);

// While `dialog_open` is set: shows the window and takes the answer.
// "Re-run detection" and "Cancel" (or the window's close button) clear the
// flag; true when the user confirmed.
bool ask_redetect_question(bool& dialog_open, const RedetectAspect& aspect, const RedetectOutlook& outlook);

// The confirmed re-detection of a roll that has taken the pane's aspect:
// the found frames (the look's, at a chosen aspect) replace the list,
// numbers and edits following the nearest old frame.
void start_confirmed_redetection(RollSession& roll, const RepaintHandle& repaint);

}  // namespace ostrel::gui
