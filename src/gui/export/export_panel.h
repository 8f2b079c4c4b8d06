// The Export tab on an open roll: the EXIF texts, format, resolution,
// directory and name templates of the roll's exports, the buttons that
// start an export or a contact sheet of the selected frames, the running
// export's progress and Cancel, and its outcome with "Open folder". It
// keeps no state of its own: everything lives on the roll and the
// application.
#pragma once

#include "gui/roll/roll_session.h"
#include "gui/services/clock.h"
#include "gui/services/repaint.h"
#include "gui/services/screen_messages.h"
#include "records/export_settings.h"

namespace ostrel::gui {

// What the tab shares with the rest of the window: the library's export
// settings and EXIF defaults, the choices a roll opened later starts with,
// the lasting message, the clock of the date picker and the repaint.
struct ExportPanelShared {
  ExportSettings& export_settings;
  ExifDefaults& exif_defaults;
  NewRollDefaults& new_roll_defaults;
  ScreenMessages& messages;
  const Clock& clock;
  RepaintHandle repaint;
};

void draw_export_panel(const ExportPanelShared& shared, RollSession& roll);

}  // namespace ostrel::gui
