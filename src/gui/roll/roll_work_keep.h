// What a photographer expects a roll to keep while the program runs, though
// opening another roll closes it: its undo history, its open frame and its
// heal mode. Frames are numbered afresh each time a roll opens, so the
// work kept names its frames by their windows, and takes the new numbers
// when the roll opens again. Interface thread only.
#pragma once

#include "roll_model/edit_snapshot.h"
#include "gui/roll/roll_session.h"

#include <deque>
#include <optional>
#include <vector>

namespace ostrel::gui {

struct KeptRollWork {
  std::vector<pipeline::FrameSpan> frames;  // numbered as they were
  std::deque<UndoSnapshot> undo_stack;
  std::vector<UndoSnapshot> redo_stack;
  std::optional<uint32_t> opened_frame;
  bool heal_mode = false;
};

// Takes the roll's work out of it, as it closes.
KeptRollWork take_roll_work(RollSession& roll);

// Gives a roll just opened the work it had when it closed. The frames are
// matched by their centres; frames kept only in the history (removed ones)
// get new numbers. When the frames no longer match (the record was
// changed meanwhile), nothing is given and false is returned.
bool resume_roll_work(RollSession& roll, KeptRollWork work);

}  // namespace ostrel::gui
