// The Export tab on an open roll: the EXIF texts, format, resolution,
// directory and name templates of the roll's exports, the buttons that
// start an export or a contact sheet of the selected frames, the running
// export's progress and Cancel, and its outcome with "Open folder". It
// keeps no state of its own: everything lives on the roll and the
// application.
#pragma once

#include "gui/app/app_state.h"
#include "gui/roll/roll_session.h"

namespace ostrel::gui {

void draw_export_panel(AppState& state, RollSession& roll);

}  // namespace ostrel::gui
