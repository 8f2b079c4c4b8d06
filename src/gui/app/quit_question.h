// Closing the main window while work runs: the close is held back and
// "Quit Ostrel?" asks first; "Quit anyway" ends the scans, whose files are
// then finished, and closes. The exit hook stops the scanners and gives
// the scanner tasks and the background threads a short, shared time to
// wind down.
#pragma once

#include "gui/app/app_state.h"

#include <chrono>

namespace ostrel::gui {

inline constexpr std::chrono::seconds eject_wind_down{3};

inline constexpr const char* quit_title = "Quit Ostrel?";
inline constexpr const char* quit_scan_text =
    "A scan is still running. Quitting stops the scanner; the frames captured so far are kept in your history.";
inline constexpr const char* quit_detection_text =
    "The linter is still working on this scan. Anything it has found is kept; you can run it again later from the "
    "Processing tab.";

// Some scan still captures, or its infrared map is still being made.
bool scan_running(const AppState& state);
// Defect detection (the linter) still works for a scan, or a detection
// started on an open roll has not finished.
bool detection_running(const AppState& state);

// A detection whose run has ended no longer counts as started, so that a
// later close does not ask about it.
void lower_finished_detection_flags(AppState& state);

struct QuitAnswers {
  bool quit = false;
  bool cancel = false;
};

// The question's body, at most 360 points wide, and its row of buttons.
void draw_quit_question(bool show_scan_text, bool show_detection_text, QuitAnswers& answers);
void draw_quit_buttons(QuitAnswers& answers);

// The first step of every frame: a close request while work runs opens the
// question instead of closing; the question's answers are carried out.
void handle_quit_question(AppState& state);

// The exit hook, once the window has closed: stops the scanners, waits for
// the scans' files to be finished however long that takes (and logs how
// long), then cancels the scanner tasks and gives them and every counted
// background thread one shared `wind_down`; names the threads it leaves and
// logs "ostrel closed".
void on_window_exit(AppState& state, std::chrono::steady_clock::duration wind_down = eject_wind_down);

}  // namespace ostrel::gui
