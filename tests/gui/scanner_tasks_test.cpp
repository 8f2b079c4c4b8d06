// The Scan pane's scanner tasks with scripted thread bodies and a scripted
// clock: the poll's time-out and dead threads, the calibration dialogs and
// their outcomes, the eject row, and the automatic film base with the film
// type question.
#include "gui/app/state_parts.h"
#include "gui/scan/tasks/scanner_tasks.h"
#include "gui/scan/pane/gate_pulses.h"
#include "gui/scan/tasks/auto_film_base.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/scan/tasks/eject_row.h"
#include "gui/scan/tasks/scanner_busy.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "scripted_tasks.h"
#include "support/temp_home.h"
#include "window_shown.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using testing::listed_scanner;
using testing::PaneHarness;
using testing::ScriptedTasks;
using testing::window_shown;

// scanner_a is in the scanner list from the fixture's constructor on; scanner_b appears only where
// a test lists it.
const scanners::ScannerUuid scanner_a{0x0012AB34, 0xCD56EF78, 0x9A0B0C0D};
const scanners::ScannerUuid scanner_b{0x00000042, 0x11111111, 0x22222222};
// Compared as a whole string, so a change to the time-out note's wording or to the seconds it
// names has to be made here as well.
constexpr const char* no_response =
    "Calibration failed: no response from the scanner within 150 s; power cycle Velket and try again.";

// A line each dialog shows, standing for the dialog.
constexpr const char* flat_field_line = "Take any film out of the scanner: the gate must be empty.";
constexpr const char* rotation_line = "This calibration measures the sensor's rotation relative to the film.";

// An event with its members left at their defaults counts as success: no error, and no remark
// about a missing infrared part.
pipeline::ScannerTaskEvent saved() { return {}; }
pipeline::ScannerTaskEvent cancelled() { return {pipeline::ScannerTaskOutcome::cancelled, std::nullopt, std::nullopt}; }
// A failure is not an outcome of its own. It travels as `complete` with an error set, and that
// error is what tells it from `saved()`.
pipeline::ScannerTaskEvent failed(std::string m) {
  return {pipeline::ScannerTaskOutcome::complete, Error(std::move(m)), std::nullopt};
}

class ScannerTasks : public ::testing::Test {
 protected:
  // home_ already exists when the body runs, so the reset makes the library location be looked up
  // afresh for this test's home. The destructor resets it again while home_ is still there, so the
  // next test does not inherit this folder.
  ScannerTasks()
      : home_("scanner_tasks_" + ostrel::testing::current_test_name()),
        library_(home_.path() / ".ostrel"),
        source_(library_) {
    library::reset_library_location_cache();
    // A calibration remembered from an earlier test would turn the button into "Re-calibrate", and
    // start_flat_field looks for "Calibrate".
    for (const auto& uuid : {scanner_a, scanner_b}) pipeline::forget_cached_calibration(uuid);
    // The bodies and the clock have to be in place before the first click, or a start would not
    // reach the lists that the tests read.
    script_.install(pane_.state());
    take_scanner_list_message(pane_.state().scan_pane, pane_.state().scanner_tasks, pane_.state().messages.status,
                              {listed_scanner(scanner_a)});
  }
  ~ScannerTasks() override { library::reset_library_location_cache(); }

  AppState& s() { return pane_.state(); }
  // Null as long as scanner_a has no note. failure() and info() turn that into an empty optional,
  // so a test that sees nothing there cannot tell a missing note from a note without that text.
  const ScannerNote* note() { return s().scan_pane.scanner_notes.find(scanner_a); }
  std::optional<std::string> failure() {
    return note() != nullptr ? note()->failure_message : std::optional<std::string>();
  }
  std::optional<std::string> info() { return note() != nullptr ? note()->info_text : std::optional<std::string>(); }

  // A new case of a table: no notes, no dialog, a new flat field started.
  void start_afresh() {
    // A saved case leaves a note and an open rotation dialog behind, and the old start would keep
    // index 0. The jobs are not cleared here: the case before must have ended its own, or the
    // count of one job in start_flat_field fails.
    s().scan_pane.scanner_notes.erase(scanner_a);
    s().scanner_tasks.rotation_dialog.reset();
    script_.calibrations.clear();
    start_flat_field();
  }

  // Calibrate → "Gate is empty, start" on a scanner without calibration.
  void start_flat_field() {
    // A failed ASSERT returns from this helper alone; the calling test goes on with its next line.
    ASSERT_TRUE(pane_.click("Calibrate"));
    ASSERT_TRUE(pane_.shows(flat_field_line));
    ASSERT_TRUE(pane_.click("Gate is empty, start"));
    // Exactly one start is expected, so the list must be empty on entry. Afterwards
    // calibrations[0] holds the sender and the cancel flag of this run.
    ASSERT_EQ(script_.calibrations.size(), 1u);
    ASSERT_EQ(s().scanner_tasks.calibration_jobs.size(), 1u);
    pane_.settle();
  }

  ostrel::testing::TempHome home_;
  std::filesystem::path library_;
  testing::LibraryFolderSource source_;
  // script_ stands before pane_ because the bodies installed in the pane's state capture a pointer
  // to it. Members are destroyed in reverse order, so the state goes first and the pointer stays
  // valid as long as the state can use it.
  ScriptedTasks script_;
  PaneHarness pane_;
};

// The limit is strict: at 150'000 ms the task is still live, at 150'001 ms it has timed out. The
// table also ends the thread after each silent wait, which must give a different note depending on
// which side of the limit the task was.
TEST_F(ScannerTasks, TheTimeOutWaitsExactly150SecondsAndKeepsTheScannerBusyUntilTheThreadEnds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    bool send;      // the event comes after the wait
    bool reported;  // the time-out was reported
  };
  const Case cases[] = {
      {"event at 149 s", 149'000ms, true, false},
      {"nothing at exactly 150 s", 150'000ms, false, false},
      {"nothing at 150.001 s", 150'001ms, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    script_.advance(c.wait);
    // The event is queued before the pane runs again, so the poll meets it on its first look after
    // the 149 s.
    if (c.send) ASSERT_TRUE(script_.calibrations[0].events->send(saved()));
    pane_.settle();
    if (c.send) {
      EXPECT_EQ(info(), "Flat field saved to the scanner.");
      EXPECT_EQ(s().scanner_tasks.rotation_dialog, scanner_a) << "the rotation follows a saved flat field";
      EXPECT_TRUE(s().scanner_tasks.calibration_jobs.empty());
      // The event has already removed the job, so there is no thread's end left to play;
      // start_afresh drops the old sender.
      continue;
    }
    EXPECT_EQ(failure(), c.reported ? std::optional<std::string>(no_response) : std::nullopt);
    // Reporting the time-out does not remove the job. Its thread may still be using the scanner,
    // so the entry keeps other tasks away until the sender is gone.
    ASSERT_EQ(s().scanner_tasks.calibration_jobs.size(), 1u) << "the scanner stays busy";
    EXPECT_EQ(scanner_busy_reason(s().running, s().scanner_tasks, scanner_a), ScannerBusy::Calibrating);
    EXPECT_EQ(pane_.shows("Cancel calibration"), !c.reported) << "a timed-out task has no status rows";
    // Dropping the sender closes the channel without a final event, which is how the poll learns
    // of a dead thread. At exactly 150 s this gives the "stopped unexpectedly" note; at 150.001 s
    // the time-out note must stay as it was.
    script_.calibrations[0].events.reset();  // the thread ends
    pane_.settle();
    EXPECT_TRUE(s().scanner_tasks.calibration_jobs.empty());
    EXPECT_EQ(failure(), c.reported ? no_response : "Calibration failed: the calibration stopped unexpectedly.")
        << "a timed-out task leaves silently; a live one that dies is reported";
  }
}

// The same saved event that opens the rotation dialog at 149 s must not open it at 151 s, when the
// user may have moved on. It still corrects the note, since the flat field was in fact saved.
TEST_F(ScannerTasks, ALateEventReplacesTheTimeOutNoteButOpensNoDialog) {
  start_flat_field();
  script_.advance(151s);
  pane_.settle();
  ASSERT_EQ(failure(), no_response);
  EXPECT_TRUE(pane_.shows("Calibrate")) << "the button is back, disabled while the scanner is busy";
  EXPECT_FALSE(pane_.widgets().find("Calibrate")->enabled);
  // The send has to succeed after the time-out: the job is kept with its receiver so that a late
  // result can arrive.
  ASSERT_TRUE(script_.calibrations[0].events->send(saved()));
  pane_.settle();
  EXPECT_FALSE(failure());
  EXPECT_EQ(info(), "Flat field saved to the scanner.");
  EXPECT_FALSE(s().scanner_tasks.rotation_dialog) << "a late event never opens a dialog";
  EXPECT_TRUE(s().scanner_tasks.calibration_jobs.empty());
}

// The texts are built around the thread's own words: "the LEDs gave no light" gains "Calibration
// failed: " in front and a full stop behind. A flat field without its infrared part counts as
// saved, so the rotation follows it too.
TEST_F(ScannerTasks, FlatFieldOutcomes) {
  struct Case {
    const char* name;
    pipeline::ScannerTaskEvent event;
    std::optional<std::string> info;
    std::optional<std::string> failure;
    bool rotation_dialog;
  };
  const Case cases[] = {
      {"saved", saved(), "Flat field saved to the scanner.", std::nullopt, true},
      {"saved without infrared",
       {pipeline::ScannerTaskOutcome::complete, std::nullopt, std::string("the infrared LED gave no light")},
       "Flat field saved to the scanner, without its infrared part: the infrared LED gave no light",
       std::nullopt,
       true},
      {"cancelled", cancelled(), "Flat field calibration cancelled.", std::nullopt, false},
      {"failed", failed("the LEDs gave no light"), std::nullopt, "Calibration failed: the LEDs gave no light.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    EXPECT_TRUE(pane_.shows("Starting…"));
    EXPECT_FALSE(script_.calibrations[0].rotation);
    ASSERT_TRUE(script_.calibrations[0].events->send(c.event));
    // The sender is gone before the pane looks again, as with a real thread that reports and ends.
    // The poll must take the queued event before it treats the closed channel as a death, or each
    // case would read "stopped unexpectedly".
    script_.calibrations[0].events.reset();
    pane_.settle();
    EXPECT_EQ(info(), c.info);
    EXPECT_EQ(failure(), c.failure);
    if (c.failure) EXPECT_EQ(note()->failure_label, "calibration failed");
    // Checked three ways, in the state, in the dialog's text and in the window itself, so that a
    // dialog that is set but not drawn is noticed.
    EXPECT_EQ(s().scanner_tasks.rotation_dialog.has_value(), c.rotation_dialog);
    EXPECT_EQ(pane_.shows(rotation_line), c.rotation_dialog);
    EXPECT_EQ(window_shown(rotation_title), c.rotation_dialog);
    EXPECT_TRUE(s().scanner_tasks.calibration_jobs.empty());
  }
}

TEST_F(ScannerTasks, CancelCalibrationAsksOnceAndTheRotationNoticesQueue) {
  start_flat_field();
  ASSERT_TRUE(pane_.click("Cancel calibration"));
  pane_.frame();
  // The click only raises the flag shared with the body. The job goes on, shown as "Cancelling…",
  // until the body answers with its cancelled event.
  EXPECT_TRUE(script_.calibrations[0].cancel->load());
  EXPECT_TRUE(pane_.shows("Cancelling…"));
  EXPECT_FALSE(pane_.widgets().find("Cancel calibration")->enabled) << "a second click is impossible";
  ASSERT_TRUE(script_.calibrations[0].events->send(cancelled()));
  pane_.settle();
  EXPECT_EQ(info(), "Flat field calibration cancelled.");
  EXPECT_FALSE(s().scanner_tasks.rotation_dialog);
  EXPECT_FALSE(window_shown("Calibration Cancelled")) << "the notice is the rotation step's";

  // Two rotation steps that end in the same frame: two notices, one after the other.
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status,
                            {listed_scanner(scanner_a), listed_scanner(scanner_b)});
  // The third argument picks the rotation body. These starts go past the dialogs, so the test can
  // have two scanners at work at once.
  start_calibration(scan_pane_parts(s()), scanner_a, true, false);
  start_calibration(scan_pane_parts(s()), scanner_b, true, false);
  // Index 0 is still the cancelled flat field from above, so the two rotations are 1 and 2.
  ASSERT_EQ(script_.calibrations.size(), 3u);
  ASSERT_TRUE(script_.calibrations[1].rotation);
  // Both events are queued before the pane runs again, so one poll takes both and the second
  // notice has to wait behind the first.
  ASSERT_TRUE(script_.calibrations[1].events->send(cancelled()));
  ASSERT_TRUE(script_.calibrations[2].events->send(saved()));
  pane_.settle();
  EXPECT_TRUE(window_shown("Calibration Cancelled"));
  EXPECT_TRUE(pane_.shows("Rotation calibration was cancelled and the film has been ejected."));
  EXPECT_TRUE(
      pane_.shows(fmt::format("Please remove the film from {}.", scanner_display_name(s().scan_pane, scanner_a))));
  ASSERT_TRUE(pane_.click("Film removed"));
  pane_.frame();
  EXPECT_TRUE(window_shown("Calibration Complete"));
  EXPECT_TRUE(pane_.shows("Rotation calibration is complete and the film has been ejected."));
  EXPECT_TRUE(
      pane_.shows(fmt::format("Please remove the film from {}.", scanner_display_name(s().scan_pane, scanner_b))));
  ASSERT_TRUE(pane_.click("Film removed"));
  // Each "Film removed" takes one notice off the queue, so two clicks empty it.
  EXPECT_TRUE(s().scanner_tasks.calibration_notices.empty());
}

TEST_F(ScannerTasks, DialogsSkipRecalibrateAndTheScannersDeparture) {
  // "Skip this step" goes on to the rotation; "Skip" closes it.
  ASSERT_TRUE(pane_.click("Calibrate"));
  ASSERT_TRUE(pane_.hover("Skip this step"));
  EXPECT_EQ(pane_.widgets().find("Skip this step")->tooltip, "Go on to the sensor's rotation");
  ASSERT_TRUE(pane_.click("Skip this step"));
  // Skipping hands the same scanner from one dialog to the next without starting a task, which the
  // empty start list confirms below.
  EXPECT_FALSE(s().scanner_tasks.flat_field_dialog);
  EXPECT_EQ(s().scanner_tasks.rotation_dialog, scanner_a);
  ASSERT_TRUE(pane_.click("Skip"));
  EXPECT_FALSE(s().scanner_tasks.rotation_dialog);
  EXPECT_TRUE(script_.calibrations.empty());

  // "Re-calibrate" on a fully calibrated scanner: the rotation follows the flat field.
  testing::write_cached_calibration(library_, scanner_a);
  // The pane would go on using what it cached before the calibration was written, and the button
  // would still read "Calibrate".
  s().scan_pane.scan_pane_cache.valid = false;
  ASSERT_TRUE(pane_.click("Re-calibrate"));
  ASSERT_TRUE(s().scanner_tasks.flat_field_dialog);
  EXPECT_TRUE(s().scanner_tasks.flat_field_dialog->then_rotation);
  ASSERT_TRUE(pane_.click("Gate is empty, start"));
  ASSERT_EQ(script_.calibrations.size(), 1u);
  ASSERT_TRUE(script_.calibrations[0].events->send(saved()));
  pane_.settle();
  EXPECT_EQ(s().scanner_tasks.rotation_dialog, scanner_a);

  // A dialog whose scanner leaves the list closes on the next frame.
  take_scanner_list_message(s().scan_pane, s().scanner_tasks, s().messages.status, {listed_scanner(scanner_b)});
  // The message replaces the whole list, so naming scanner_b alone takes scanner_a away. The
  // dialog is closed by the frame, not by the message.
  pane_.frame();
  EXPECT_FALSE(s().scanner_tasks.rotation_dialog);
  EXPECT_FALSE(pane_.shows(rotation_line));
}

TEST_F(ScannerTasks, BusyAndUnstartableStartsAreReported) {
  // Busy at the moment of the start: "{} is busy ({})." and nothing starts.
  s().scanner_tasks.autobase_jobs.emplace_back().scanner = scanner_a;
  // tx has to live to the end of the test: once it is gone the channel is closed, and the poll
  // would take the search for a dead thread and end it.
  auto [tx, rx] = chan::unbounded<pipeline::AutobaseEvent>();
  s().scanner_tasks.autobase_jobs.back().events = std::move(rx);
  // The job's age is measured on the scripted clock, which starts 1000 hours after its epoch; a
  // start left at the epoch would make the job that old.
  s().scanner_tasks.autobase_jobs.back().started = script_.now;
  // The dialog is set in the state because "Calibrate" is disabled while the scanner is busy. This
  // is the case of a scanner that becomes busy while its dialog is open.
  s().scanner_tasks.flat_field_dialog = FlatFieldDialog{scanner_a, false};
  ASSERT_TRUE(pane_.click("Gate is empty, start"));
  // A refusal for being busy goes to the status line and leaves no note on the scanner.
  EXPECT_EQ(s().messages.status,
            fmt::format("{} is busy (finding the film base).", scanner_display_name(s().scan_pane, scanner_a)));
  EXPECT_TRUE(script_.calibrations.empty());
  EXPECT_FALSE(s().scanner_tasks.flat_field_dialog);
  // Without this the starts below would be refused as busy and not reach the bodies that cannot
  // start.
  s().scanner_tasks.autobase_jobs.clear();

  // A thread that cannot start goes through each kind's failure path.
  ScriptedTasks::refuse_starts(s());
  start_calibration(scan_pane_parts(s()), scanner_a, false, false);
  EXPECT_EQ(failure(), "Calibration failed: the calibration could not start: the system has no threads left.");
  start_auto_film_base(scan_pane_parts(s()), AutoBaseStart{scanner_a, "k", "n"});
  EXPECT_EQ(failure(), "Auto film base failed: the auto film base could not start: the system has no threads left");
  // The eject reports in info_text with the warning flag, unlike the two above, which set
  // failure_message. Of the three texts, the calibration's alone ends in a full stop.
  start_eject(scan_pane_parts(s()), scanner_a, {100, 100, 100, 0}, false);
  EXPECT_EQ(info(), "Eject failed: the eject could not start: the system has no threads left");
  EXPECT_TRUE(note()->info_is_warning);
  // A refused start must leave no job behind, or the scanner would stay busy with a task that has
  // no thread.
  EXPECT_TRUE(s().scanner_tasks.calibration_jobs.empty() && s().scanner_tasks.eject_jobs.empty() &&
              s().scanner_tasks.autobase_jobs.empty());
}

}  // namespace
}  // namespace ostrel::gui
