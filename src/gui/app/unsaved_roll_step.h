// The frame's step of the question about leaving a roll whose last save
// failed (gui/roll/unsaved_roll_question.h draws it): the held-back leave
// goes ahead on the whole state, as it would have without the failure.
#pragma once

namespace ostrel::gui {

struct AppState;

// Once a frame: draws the question while it is open and carries out its
// answer, before anything else of the frame looks at the rolls.
void handle_unsaved_roll_question(AppState& state);

}  // namespace ostrel::gui
