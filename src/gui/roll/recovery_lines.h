// What the window says of the recovery of the library's killed rolls where
// its notices appear: while a roll's strips are put right, "Recovering
// {roll}: {N} of {M} strips…" over a progress bar; once the recovery has
// ended, the "Recovered {roll}: …" notice until "OK" dismisses it.
#pragma once

#include "gui/roll/listed_roll_recovery.h"
#include "gui/services/screen_messages.h"

namespace ostrel::gui {

bool recovery_lines_shown(const ListedRollRecovery* recovery, const ScreenMessages& messages);

// Draws them within the current wrap; "OK" takes the notice away.
void draw_recovery_lines(const ListedRollRecovery* recovery, ScreenMessages& messages);

}  // namespace ostrel::gui
