// Closing the main window while work runs: the close is held back and
// "Quit Ostrel?" asks first; "Quit anyway" ends the scans, whose files are
// then finished, and closes. The exit hook stops the scanners and gives
// the scanner tasks and the background threads a short, shared time to
// wind down.
#pragma once

#include "gui/app/quit_state.h"
#include "gui/roll/roll_session.h"
#include "gui/scan/run/scan_slot.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct AppState;

inline constexpr std::chrono::seconds eject_wind_down{3};

inline constexpr const char* quit_title = "Quit Ostrel?";
inline constexpr const char* quit_scan_text =
    "A scan is still running. Quitting stops the scanner; the frames captured so far are kept in your history.";
// Every unfinished scan stands paused: it is not running, and quitting
// still ends it.
inline constexpr const char* quit_paused_scan_text =
    "A scan is paused, not finished. Quitting ends it there; the frames captured so far are kept in your history.";
inline constexpr const char* quit_detection_text =
    "The linter is still working on this scan. Anything it has found is kept; you can run it again later from the "
    "Processing tab.";

// An open roll whose last save failed (a full disk, a folder made
// unwritable) holds changes the window shows and its record does not:
// quitting loses them, so the close asks first (unsaved_roll_question.h).
// The open rolls whose last save failed, in their order.
std::vector<const RollSession*> rolls_not_saved(const std::vector<RollSession>& rolls);
// Saves every roll whose last save failed once more; true when all of them
// are now saved.
bool save_unsaved_rolls_again(std::vector<RollSession>& rolls);

// Some scan still captures, or its infrared map is still being made.
bool scan_running(const std::vector<ScanSlot>& scans);
// The question's sentence about the scans while scan_running holds: the
// paused one when every scan that has not ended stands paused (by the
// user or for memory), else the running one.
const char* quit_scan_sentence(const std::vector<ScanSlot>& scans);
// Defect detection (the linter) still works for a scan, or a detection
// started on an open roll has not finished.
bool detection_running(const std::vector<ScanSlot>& scans, const std::vector<RollSession>& rolls);

// A detection whose run has ended no longer counts as started, so that a
// later close does not ask about it.
void lower_finished_detection_flags(std::vector<ScanSlot>& scans);

struct QuitAnswers {
  bool quit = false;
  bool cancel = false;
  bool retry = false;  // "Try again": save the rolls that could not be saved
};

// The question's body, at most 360 points wide, and its row of buttons;
// `scan_text` is the scans' sentence (none without a scan), `unsaved_texts`
// are the sentences of the rolls that could not be saved, which also bring
// "Try again".
void draw_quit_question(const char* scan_text, bool show_detection_text, const std::vector<std::string>& unsaved_texts,
                        QuitAnswers& answers, int failed_retries = 0);
void draw_quit_buttons(QuitAnswers& answers, bool offer_retry = false);

// The first step of every frame: a close request while work runs or a roll
// could not be saved opens the question instead of closing; the question's
// answers are carried out. "Try again" saves those rolls once more and,
// when they all are saved and nothing else runs, closes; so does a save
// that succeeds by itself while unsaved rolls are all that hold the
// question (a scan or the linter that ends leaves the window open). True
// when the window closes after this frame on an answer or such a save: the
// caller ends every scan that still captures (end_scan_on_scanner).
bool handle_quit_question(QuitState& quit, std::vector<ScanSlot>& scans, std::vector<RollSession>& rolls);

// The exit hook, once the window has closed: stops the scanners, waits for
// the scans' files to be finished however long that takes (and logs how
// long), then cancels the scanner tasks and gives them and every counted
// background thread one shared `wind_down`; names the threads it leaves and
// logs "ostrel closed". The whole state: every part of it that runs work
// is wound down.
//
// `before_wait` is told the deadline each of those waits is about to be
// given, just before it waits: every scanner task with a channel, then the
// background threads. The program passes none.
using WindDownWatch = std::function<void(std::chrono::steady_clock::time_point deadline)>;
void on_window_exit(AppState& state, std::chrono::steady_clock::duration wind_down = eject_wind_down,
                    const WindDownWatch& before_wait = {});

}  // namespace ostrel::gui
