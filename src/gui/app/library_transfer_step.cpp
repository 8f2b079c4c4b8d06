/*
 * Runs the dialog for one frame, and the order matters: the result of a transfer is taken before
 * drawing, and reloading or closing waits until the drawing is done. Whether the dialog object
 * exists decides if the popup may stay up. The `dialog` reference is into that object, so the
 * reset that destroys it comes last.
 */
#include "gui/app/library_transfer_step.h"

#include "gui/app/app_state.h"
#include "gui/app/library_location.h"
#include "gui/library/transfer_dialog.h"
#include "gui/library/transfer_dialog_view.h"

#include <imgui.h>

#include <optional>
#include <string>

namespace ostrel::gui {

void run_library_transfer_step(AppState& state) {
  if (!state.library_windows.transfer) {
    state.library_windows.transfer_open = false;
    close_library_transfer_popup();
    return;
  }
  LibraryTransferDialog& dialog = *state.library_windows.transfer;
  take_library_transfer_result(dialog, state.repaint);
  std::optional<std::string> open_roll;
  if (state.current_roll) {
    for (const RollSession& r : state.rolls)
      if (r.id == *state.current_roll) open_roll = r.folder.filename().string();
  }
  const TransferDialogInput input{open_roll, state.repaint, ImGui::GetMainViewport()->WorkSize.y};
  const TransferDialogFrame frame = show_library_transfer_dialog(dialog, input);
  if (dialog.reload_after_draw) {
    dialog.reload_after_draw = false;
    reload_library_contents(state);
  }
  // While `dialog.transfer` is set nothing here closes the dialog, not even Escape or a click
  // outside it.
  if (!dialog.transfer && (dialog.close_requested || frame.backdrop_clicked || frame.escape)) {
    state.library_windows.transfer.reset();
    state.library_windows.transfer_open = false;
    close_library_transfer_popup();
  }
}

}  // namespace ostrel::gui
