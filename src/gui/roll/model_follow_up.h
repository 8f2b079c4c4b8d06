// The one place the window follows what the roll model's rules changed
// (`RollModel::changes`): pictures of outdated frames are dropped and asked
// for again, a removed frame's measurements go, a new conversion has the
// film base measured again and new colour methods the roll-wide analysis.
// The window's steps call it right after a rule; the roll's upkeep calls
// it once per update for a rule called on the model alone.
#pragma once

#include "gui/roll/roll_session.h"

namespace ostrel::gui {

// The roll's model, for a window step that hands it to one of the model's
// rules: the rules refuse the window's roll itself (ExtendedRollModel), so
// that no caller skips the step's follow-up without saying so.
inline RollModel& as_model(RollSession& roll) { return roll; }

// Empties `roll.changes`, doing what each entry asks of the window.
void follow_model_changes(RollSession& roll);

// Tell the frame view that the frame's pictures, plain and converted, or
// every frame's, no longer show what they were made of: they go, and the
// grid asks for them again.
void forget_frame_pictures(RollSession& roll, uint32_t frame);
void forget_every_picture(RollSession& roll);

// Scrolls the frame view's strip to the frame, when the view has drawn it
// and the roll has the frame.
void bring_frame_into_view(RollSession& roll, uint32_t frame);

// Forgets the frame's pictures, plain and converted, so that it is drawn
// again with its new settings, and has the focus view render it again.
void invalidate_frame_preview(RollSession& roll, uint32_t frame);

}  // namespace ostrel::gui
