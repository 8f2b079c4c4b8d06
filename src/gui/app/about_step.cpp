/*
 * Runs one frame of the About window: refreshes the library's place, copies what the window needs
 * out of the state, draws, then acts on the returned outcome. Pages, the log-sharing answer and
 * library requests are therefore handled after drawing.
 */
#include "gui/app/about_step.h"

#include "gui/app/app_state.h"
#include "gui/app/keyboard_shortcuts.h"
#include "gui/app/library_location.h"
#include "gui/app/state_parts.h"
#include "gui/consent/log_consent.h"
#include "gui/services/maker_pages.h"
#include "gui/widgets/typed_folder.h"
#include "library/location.h"

#include <imgui.h>

namespace ostrel::gui {

AboutInputs about_inputs(const AppState& state) {
  AboutInputs in;
  // The selection may lie past the list's end: with an empty list 0 < 0 fails, and the software
  // stays unset.
  if (state.scan_pane.selected_scanner < state.scan_pane.scanner_software_ids.size())
    in.scanner_software = state.scan_pane.scanner_software_ids[state.scan_pane.selected_scanner];
  if (state.release_check.newer_release) in.download = state.release_check.newer_release->latest;
  in.log_sharing_available = state.shell.log_sharing_available && state.shell.log_sharing_available();
  in.log_sharing = state.log_sharing.answer;
  in.log_sharing_error = state.log_sharing.store_error;
  in.shortcuts = shortcuts_list();
  in.library_refusal = library_change_blocker(library_work(state));
  in.library_location = state.about.library_location;
  in.library_marker_missing = state.library_windows.marker_missing;
  return in;
}

void run_about_step(AppState& state) {
  if (!state.about.open) return;
  // Must run before the inputs are gathered, since they copy the location it leaves in the state.
  take_about_library_location(state.about);
  AboutInputs in = about_inputs(state);
  // Points into the state itself, which about_inputs sees only as const; valid for this draw, as
  // the row may be reset below.
  if (state.about.typed_library_folder) in.typed_library_folder = &*state.about.typed_library_folder;
  in.show_library_note = state.about.show_library_note;
  const AboutWindowOutcome out = draw_about_window(in);
  if (out.download_requested) state.shell.open_page(download_page_url);
  if (out.privacy_requested) state.shell.open_page(privacy_page_url);
  if (out.log_sharing_choice) store_log_sharing_answer(state.log_sharing, state.shell, *out.log_sharing_choice);
  if (out.library_request != LibraryRequest::none) act_on_library_request(state, out.library_request);
  if (out.library_action == LibraryAction::Show) {
    // Resolved anew at the click; if that fails, no folder opens and an earlier note stays. A note
    // set here shows from the next frame.
    if (auto location = library::resolve_library_location(); location.ok()) {
      state.about.show_library_note.reset();
      if (!state.shell.open_folder(location->folder))
        state.about.show_library_note = no_file_manager_text(location->folder);
    }
  }
  if (out.closed) state.about.open = false;
  if (!state.about.open) {
    state.about.typed_library_folder.reset();
    state.about.show_library_note.reset();
  }
}

}  // namespace ostrel::gui
