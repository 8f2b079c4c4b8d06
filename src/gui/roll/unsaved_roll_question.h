// Leaving a roll whose last save failed (a full disk, a folder made
// unwritable) would lose changes the window shows: the leave is held back
// and a question asks first, with "Try again", "{…} anyway" and "Cancel".
// The quit question asks the same with its own words (quit_question.h).
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/roll/unsaved_roll_state.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr const char* unsaved_roll_format = "The last changes to {} could not be saved: {}. {} now loses them.";

// "The last changes to {roll} could not be saved: {error}. {leaving} now
// loses them."
std::string unsaved_roll_sentence(const RollSession& roll, std::string_view leaving);

// Said under the question once "Try again" has failed, so that each press
// shows it was tried: "Tried again: the changes still could not be saved."
// and, after more than one, "Tried again 3 times: …".
std::string still_not_saved_sentence(int failed_retries);

// Whether `roll` may be left now: its saves work, or the photographer has
// said to leave it anyway (`leave_allowed`). Otherwise the question opens,
// `held` taking `leave`, and false is returned: the caller stops.
bool may_leave_roll(std::optional<UnsavedRollLeave>& held, bool leave_allowed, const RollSession& roll,
                    UnsavedRollLeave leave);

enum class UnsavedRollAnswer { none, retry, anyway, cancel };

// Draws the question about leaving `roll` and returns the button pressed;
// closing the window is a cancel.
UnsavedRollAnswer draw_unsaved_roll_question(const RollSession& roll, const UnsavedRollLeave& leave);

}  // namespace ostrel::gui
