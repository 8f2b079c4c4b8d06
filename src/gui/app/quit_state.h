// How the window's closing stands: asked for, questioned, answered, decided.
#pragma once

namespace ostrel::gui {

struct QuitState {
  // Set by the window when the user asks to close it; the update decides.
  bool close_requested = false;
  bool dialog_open = false;  // "Quit Ostrel?" is up
  bool confirmed = false;    // "Quit anyway" was pressed
  bool now = false;          // the window closes after this frame
  int failed_retries = 0;    // "Try again" pressed and a roll still not saved
  // At the question's last frame, unsaved rolls were all that held the
  // close: once they are saved (by themselves or by "Try again"), the quit
  // that was asked for goes on.
  bool held_only_by_unsaved = false;
};

}  // namespace ostrel::gui
