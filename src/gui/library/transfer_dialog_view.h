// The drawing of the library Import / Export dialog: its running, result
// and idle views, the native choosers it opens, and the two buttons the
// rest of the window uses (the accent button and "Import / Export…").
#pragma once

#include "gui/library/transfer_dialog.h"
#include "gui/services/repaint.h"
#include "library/location.h"

#include <imgui.h>

#include <optional>
#include <string>

namespace ostrel::gui {

inline constexpr float transfer_dialog_width = 580.0f;
inline constexpr const char* import_export_label = "Import / Export…";

// What the frame hands the dialog.
struct TransferDialogInput {
  std::optional<std::string> open_roll;  // the current roll's folder name, never replaced by an import
  RepaintHandle repaint;
  float screen_height = 0.0f;
};

// What the user did outside the dialog's own buttons (Escape is the
// window's to give, keyboard_hold.h).
struct TransferDialogFrame {
  bool backdrop_clicked = false;
  bool escape = false;  // this frame's Escape is the dialog's
};

// Draws the dialog in its modal and starts what its buttons ask for.
TransferDialogFrame show_library_transfer_dialog(LibraryTransferDialog& dialog, const TransferDialogInput& input);

// Closes the dialog's modal once the dialog is gone, so that it does not
// keep the main window from input.
void close_library_transfer_popup();

// A button in the style's accent colours, for a form's main action.
bool accent_button(bool enabled, const char* text);

// "Import / Export…", at the right end of the current row; true when
// pressed. Disabled while a scan runs.
bool draw_import_export_button(bool scan_running);

// The whole sentence shown when the library cannot be found for the
// dialog (open_library_transfer_dialog): the text of a library whose drive
// is away as it stands, any other error with its causes.
std::string transfer_open_failure_text(const library::LibraryRootError& failure);

}  // namespace ostrel::gui
