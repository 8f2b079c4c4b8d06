// Closing the window while work runs, on the state alone: which texts the
// question shows, Cancel and the question's own close button, work that
// ends while it shows, and the exit hook's shared wind-down.
#include "gui/app/quit_question.h"
#include "gui/services/background_threads.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "headless_ui.h"
#include "refusing_folder.h"
#include "support/file_size_limit.h"
#include "support/hang_guard.h"
#include "support/log_capture.h"
#include "unsaved_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
using testing::UnsavedRoll;

// A slot whose scan still captures (no scanner behind it) or whose
// detection was started.
ScanSlot& add_slot(AppState& s, bool scanning, bool detecting) {
  ScanSlot slot;
  slot.key = s.running.scans.size() + 1;
  if (scanning) slot.active_scan.emplace();
  slot.detection_started->store(detecting);
  s.running.scans.push_back(std::move(slot));
  return s.running.scans.back();
}

TEST(QuitQuestion, TheQuestionNamesTheWorkThatRuns) {
  struct Case {
    const char* name;
    bool scanning;
    bool detecting;
  };
  const Case cases[] = {{"scan", true, false}, {"detection", false, true}, {"both", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    add_slot(s, c.scanning, c.detecting);
    s.quit.close_requested = true;
    ui.settle();
    EXPECT_FALSE(s.quit.now) << "the close waits for an answer";
    EXPECT_TRUE(s.quit.dialog_open);
    const auto scan = ui.widgets().find(quit_scan_text);
    const auto detection = ui.widgets().find(quit_detection_text);
    EXPECT_EQ(static_cast<bool>(scan), c.scanning);
    EXPECT_EQ(static_cast<bool>(detection), c.detecting);
    if (scan && detection) {
      EXPECT_LT(scan->min.y, detection->min.y) << "the scan's sentence first";
    }
    EXPECT_TRUE(ui.widgets().find("Quit anyway"));
    EXPECT_TRUE(ui.widgets().find("Cancel"));
  }
}

// A paused scan has not finished, and the question says so rather than
// calling it running; one scan still capturing beside it is running.
TEST(QuitQuestion, APausedScanIsCalledPausedNotRunning) {
  struct Case {
    const char* name;
    std::vector<ScanRunState> scans;
    bool infrared_being_made;  // as it is while a scan with infrared captures
    const char* said;
    const char* not_said;
  };
  const Case cases[] = {
      {"paused by the user", {ScanRunState::Held}, false, quit_paused_scan_text, quit_scan_text},
      {"paused for memory", {ScanRunState::PausedForMemory}, false, quit_paused_scan_text, quit_scan_text},
      {"paused, its infrared map made as it scans", {ScanRunState::Held}, true, quit_paused_scan_text,
       quit_scan_text},
      {"one paused, one running", {ScanRunState::Held, ScanRunState::Running}, false, quit_scan_text,
       quit_paused_scan_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    for (const ScanRunState state : c.scans) {
      ScanSlot& slot = add_slot(s, true, false);
      slot.active_scan->run_state = state;
      if (c.infrared_being_made) slot.infrared_state->store(1);
    }
    s.quit.close_requested = true;
    ui.settle();
    EXPECT_FALSE(s.quit.now) << "an unfinished scan holds the close";
    EXPECT_TRUE(ui.widgets().find(c.said));
    EXPECT_FALSE(ui.widgets().find(c.not_said));
    EXPECT_TRUE(ui.widgets().find("Quit anyway"));
  }
}

// A roll that could not be saved for a full disk: the question names the
// disk as the photographer knows it, not the system's error with its path.
TEST(QuitQuestion, AFullDiskIsNamedInTheUnsavedRollsSentence) {
  HeadlessUi ui;
  AppState& s = ui.state();
  testing::EditRoll edit{3};
  s.rolls.push_back(std::move(edit.roll));
  s.current_roll = 1;
  RollSession& roll = s.rolls.front();
  roll.frame_corrections[2].d = 2.0f;
  {
    const ostrel::testing::FileSizeLimit full(1);
    EXPECT_FALSE(save_roll_session(roll).ok());
  }
  ASSERT_TRUE(roll.save_failure);
  s.quit.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit.now);
  EXPECT_TRUE(ui.widgets().find(fmt::format(
      "The last changes to {} could not be saved: the disk that holds the library is full. Quitting now loses them.",
      roll_label(roll.folder))))
      << "the roll's failure: " << *roll.save_failure;
  EXPECT_EQ(save_failure_line(roll), "Could not save this roll: the disk that holds the library is full.");
}

TEST(QuitQuestion, ACloseWithNothingRunningQuitsAtOnce) {
  HeadlessUi ui;
  AppState& s = ui.state();
  ScanSlot& done = add_slot(s, false, true);
  done.dust_state->store(2);  // its detection has finished
  done.infrared_state->store(2);
  s.quit.close_requested = true;
  ui.frame();
  EXPECT_TRUE(s.quit.now);
  EXPECT_FALSE(s.quit.dialog_open);
  EXPECT_FALSE(s.running.scans[0].detection_started->load()) << "the flag is lowered once detection ended";
}

TEST(QuitQuestion, InfraredMapStillBeingMadeCountsAsTheScansWork) {
  HeadlessUi ui;
  AppState& s = ui.state();
  ScanSlot& slot = add_slot(s, false, false);
  slot.infrared_state->store(1);
  s.quit.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit.now);
  // The map is the scan's own, finished with its file: the linter has no
  // part in it.
  EXPECT_TRUE(ui.widgets().find(quit_scan_text));
  EXPECT_FALSE(ui.widgets().find(quit_detection_text));

  s.running.scans[0].infrared_state->store(2);  // the map is written
  ui.frame();
  EXPECT_FALSE(s.quit.dialog_open) << "finished work no longer holds the question";
  s.quit.close_requested = true;
  ui.frame();
  EXPECT_TRUE(s.quit.now);
}

TEST(QuitQuestion, ARunningSoftwareUpdateDoesNotHoldTheClose) {
  HeadlessUi ui;
  AppState& s = ui.state();
  s.scanner_tasks.firmware_update_job.emplace();
  s.quit.close_requested = true;
  ui.frame();
  EXPECT_TRUE(s.quit.now) << "recovery from the boot-loader is the way back";
}

TEST(QuitQuestion, CancelLeavesTheWorkAndAsksAgainNextTime) {
  HeadlessUi ui;
  AppState& s = ui.state();
  add_slot(s, true, false);
  s.quit.close_requested = true;
  ASSERT_TRUE(ui.click("Cancel"));
  EXPECT_FALSE(s.quit.dialog_open);
  EXPECT_FALSE(s.quit.now);
  EXPECT_TRUE(s.running.scans[0].active_scan);
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Quit anyway"));
  s.quit.close_requested = true;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Quit anyway")) << "a later close asks again";
}

TEST(QuitQuestion, WorkThatEndsClosesTheQuestionAndTheWindowStays) {
  HeadlessUi ui;
  AppState& s = ui.state();
  add_slot(s, true, false);
  s.quit.close_requested = true;
  ui.settle();
  ASSERT_TRUE(s.quit.dialog_open);
  s.running.scans[0].active_scan.reset();
  ui.frame();
  EXPECT_FALSE(s.quit.dialog_open);
  EXPECT_FALSE(s.quit.now);
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Quit anyway"));
}

TEST(QuitQuestion, ARollThatCouldNotBeSavedHoldsTheCloseAndNamesIt) {
  HeadlessUi ui;
  AppState& s = ui.state();
  UnsavedRoll unsaved(s);
  const std::string error = *s.rolls.front().save_failure;
  s.quit.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit.now) << "the window must not close over an unsaved edit";
  ASSERT_TRUE(s.quit.dialog_open);
  std::string cause = error;
  while (!cause.empty() && cause.back() == '.') cause.pop_back();
  EXPECT_TRUE(ui.widgets().find("The last changes to not a folder could not be saved: " + cause +
                                ". Quitting now loses them."))
      << error;
  EXPECT_TRUE(ui.widgets().find("Try again"));
  EXPECT_TRUE(ui.widgets().find("Quit anyway"));
  EXPECT_TRUE(ui.widgets().find("Cancel"));
  EXPECT_FALSE(ui.widgets().find(quit_scan_text)) << "no scan runs";
}

TEST(QuitQuestion, TryAgainSavesTheRollAndThenCloses) {
  struct Case {
    const char* name;
    bool mended;  // the folder is back before "Try again"
  };
  for (const Case c : {Case{"still failing", false}, Case{"mended", true}}) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    UnsavedRoll unsaved(s);
    s.quit.close_requested = true;
    ui.settle();
    if (c.mended) UnsavedRoll::mend(s);
    ASSERT_TRUE(ui.click("Try again"));
    ui.frame();
    EXPECT_EQ(s.quit.now, c.mended);
    EXPECT_EQ(s.quit.dialog_open, !c.mended) << "a save that fails again asks again";
    EXPECT_EQ(static_cast<bool>(s.rolls.front().save_failure), !c.mended);
    if (c.mended) {
      // The edit is on disk, read back from the bytes written.
      const auto written = unsaved.edit.written();
      ASSERT_GE(written.frames.size(), 2u) << "the record written lost frames";
      EXPECT_NEAR(written.frames[1].correction.d, 2.0f, 1e-5f);
    } else {
      // Each press that fails again says so: the question alone would look
      // the same as before it.
      ui.settle();
      EXPECT_TRUE(ui.widgets().find("Try again"));
      EXPECT_TRUE(ui.widgets().find("Tried again: the changes still could not be saved."));
      ASSERT_TRUE(ui.click("Try again"));
      ui.settle();
      EXPECT_TRUE(ui.widgets().find("Tried again 2 times: the changes still could not be saved."));
      ASSERT_TRUE(ui.click("Cancel"));
      s.quit.close_requested = true;
      ui.settle();
      ASSERT_TRUE(s.quit.dialog_open);
      EXPECT_FALSE(ui.widgets().find("Tried again: the changes still could not be saved.")) << "a later close asks afresh";
    }
  }
}

// The close was held only for a roll its folder or its disk refused: once
// that roll is saved, by its own retry or by "Try again", nothing holds the
// quit that was asked for, and it goes on. A scan that held the question
// too and ended meanwhile does not keep the window open: the roll was the
// last reason.
TEST(QuitQuestion, TheQuitGoesOnOnceTheRollThatHeldItIsSaved) {
  enum class Fault { read_only_folder, full_disk };
  enum class Saved { by_itself, by_try_again };
  struct Case {
    const char* name;
    Fault fault;
    Saved saved;
    bool scan_too;  // a scan ran as well when the close was asked, and ends first
  };
  const Case cases[] = {
      {"read-only folder made writable, saved by itself", Fault::read_only_folder, Saved::by_itself, false},
      {"read-only folder made writable, Try again", Fault::read_only_folder, Saved::by_try_again, false},
      {"full disk, room made, saved by itself", Fault::full_disk, Saved::by_itself, false},
      {"full disk, room made, Try again", Fault::full_disk, Saved::by_try_again, false},
      {"a scan ended first, then the folder took the roll", Fault::read_only_folder, Saved::by_itself, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessUi ui;
    AppState& s = ui.state();
    testing::EditRoll edit{3};
    s.rolls.push_back(std::move(edit.roll));
    s.current_roll = 1;
    RollSession& roll = s.rolls.front();
    roll.frame_corrections[2].d = 2.0f;  // the edit the window shows
    std::optional<testing::RefusingFolder> refusing;
    std::optional<ostrel::testing::FileSizeLimit> full;
    if (c.fault == Fault::read_only_folder) {
      refusing.emplace(edit.folder);
      if (!refusing->ok()) GTEST_SKIP() << "this file system cannot make a folder refuse writes";
    } else {
      full.emplace(1);
    }
    EXPECT_FALSE(save_roll_session(roll).ok());
    if (full) full->end();  // the rest of the window writes freely; the roll waits for its retry
    ASSERT_TRUE(roll.save_failure);
    if (c.scan_too) add_slot(s, true, false);
    s.quit.close_requested = true;
    ui.settle();
    ASSERT_TRUE(s.quit.dialog_open);
    ASSERT_FALSE(s.quit.now);
    if (c.scan_too) {
      s.running.scans[0].active_scan.reset();
      ui.settle();
      ASSERT_TRUE(s.quit.dialog_open) << "the unsaved roll still holds the close";
      EXPECT_FALSE(s.quit.now);
    }
    if (refusing) refusing->let_go();
    if (c.saved == Saved::by_itself) {
      edit.advance(std::chrono::duration_cast<std::chrono::milliseconds>(save_retry_interval));
      ASSERT_TRUE(ui.frames_until([&] {
        s.rolls.front().record_writer.wait_until_idle();
        return !s.rolls.front().save_failure || s.quit.now;
      }));
      ui.frame();
    } else {
      ASSERT_TRUE(ui.click("Try again"));
      ui.frame();
    }
    EXPECT_TRUE(s.quit.now) << "the window stays open though nothing holds the quit any more";
    EXPECT_FALSE(s.quit.dialog_open);
    EXPECT_FALSE(s.rolls.front().save_failure);
    const SessionJson written = edit.written();
    ASSERT_GE(written.frames.size(), 2u) << "the record written lost frames";
    EXPECT_NEAR(written.frames[1].correction.d, 2.0f, 1e-5f) << "the edit is on disk";
  }
}

TEST(QuitQuestion, CancelKeepsTheUnsavedRollAndQuitAnywayCloses) {
  HeadlessUi ui;
  AppState& s = ui.state();
  UnsavedRoll unsaved(s);
  s.quit.close_requested = true;
  ASSERT_TRUE(ui.click("Cancel"));
  EXPECT_FALSE(s.quit.now);
  EXPECT_NEAR(s.rolls.front().frame_corrections.at(2).d, 2.0f, 1e-5f) << "the edit stays in the window";
  s.quit.close_requested = true;
  ASSERT_TRUE(ui.click("Quit anyway"));
  EXPECT_TRUE(s.quit.now);
}

// The deadline each of the exit hook's waits was given, in order.
struct ArmedDeadlines {
  std::vector<std::chrono::steady_clock::time_point> at;
  WindDownWatch watch() {
    return [this](std::chrono::steady_clock::time_point deadline) { at.push_back(deadline); };
  }
  // How far each deadline lies from the first, in nanoseconds: all zero
  // when the waits share one.
  [[nodiscard]] std::vector<int64_t> offsets() const {
    std::vector<int64_t> out;
    for (const auto& d : at) out.push_back((d - at.front()).count());
    return out;
  }
};

TEST(QuitQuestion, TheExitHookWaitsForStuckEjectsTogetherOnce) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  // Two eject procedures that never answer: their senders stay alive.
  std::vector<chan::Sender<pipeline::GateEvent>> silent;
  for (int i = 0; i < 2; ++i) {
    auto [tx, rx] = chan::unbounded<pipeline::GateEvent>();
    silent.push_back(std::move(tx));
    EjectTask task;
    task.events.emplace(std::move(rx));
    s.scanner_tasks.eject_jobs.push_back(std::move(task));
  }
  ArmedDeadlines armed;
  const auto started = std::chrono::steady_clock::now();
  on_window_exit(s, eject_wind_down, armed.watch());
  const auto took = std::chrono::steady_clock::now() - started;
  for (const EjectTask& t : s.scanner_tasks.eject_jobs)
    EXPECT_TRUE(t.cancel->load()) << "each procedure is told to stop";
  EXPECT_GE(took, eject_wind_down) << "the procedures are given their time";
  // A deadline of its own for each would be armed for the second procedure
  // only once the first had run out, a wind-down later: the shared one is
  // the same instant for both waits and for the background threads'.
  ASSERT_EQ(armed.at.size(), 3u) << "both procedures, then the background threads";
  EXPECT_GE(armed.at[0], started + eject_wind_down);
  EXPECT_EQ(armed.offsets(), (std::vector<int64_t>{0, 0, 0})) << "one deadline for both, not one each";
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

TEST(QuitQuestion, TheExitHookCancelsEveryScannerTaskAndWaitsForAllOnce) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  // One task of each kind that never answers: their senders stay alive.
  auto [eject_tx, eject_rx] = chan::unbounded<pipeline::GateEvent>();
  s.scanner_tasks.eject_jobs.emplace_back().events.emplace(std::move(eject_rx));
  auto [calibration_tx, calibration_rx] = chan::unbounded<pipeline::ScannerTaskEvent>();
  s.scanner_tasks.calibration_jobs.emplace_back().events.emplace(std::move(calibration_rx));
  auto [base_tx, base_rx] = chan::unbounded<pipeline::AutobaseEvent>();
  s.scanner_tasks.autobase_jobs.emplace_back().events.emplace(std::move(base_rx));
  const auto wind_down = std::chrono::milliseconds(400);
  ArmedDeadlines armed;
  const auto started = std::chrono::steady_clock::now();
  on_window_exit(s, wind_down, armed.watch());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(s.scanner_tasks.eject_jobs[0].cancel->load());
  EXPECT_TRUE(s.scanner_tasks.calibration_jobs[0].cancel->load());
  EXPECT_TRUE(s.scanner_tasks.autobase_jobs[0].cancel->load());
  EXPECT_GE(took, wind_down);
  ASSERT_EQ(armed.at.size(), 4u) << "the three tasks, then the background threads";
  EXPECT_GE(armed.at[0], started + wind_down);
  EXPECT_EQ(armed.offsets(), (std::vector<int64_t>{0, 0, 0, 0})) << "one deadline for the three, not one each";
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

TEST(QuitQuestion, TheExitHookFinishesTheScansFilesWithoutTheCap) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  ScanSlot& slot = add_slot(s, false, false);
  // A scan file that takes far longer to finish than the wind-down.
  auto written = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(start_scan_finish(
                  slot,
                  [written] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    written->store(true);
                  },
                  s.repaint)
                  .ok());
  on_window_exit(s, std::chrono::milliseconds(10));
  EXPECT_TRUE(written->load()) << "the file was finished before the hook returned";
  EXPECT_TRUE(s.running.scans[0].finished->load());
  EXPECT_EQ(log.matching("the scans were finished in ").size(), 1u);
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

// A thread that ends while the hook waits is waited for. The wind-down is a
// hang's length, so that the thread may take as long as a loaded machine
// makes it: the hook returns when the thread has ended, not at a deadline.
TEST(QuitQuestion, TheExitHookWaitsForABackgroundThreadThatEndsMeanwhile) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  // The thread still runs when the hook starts to wait, and ends as soon as
  // that wait is armed.
  auto quick_done = std::make_shared<std::atomic<bool>>(false);
  auto let_quick_end = std::make_shared<std::promise<void>>();
  std::shared_future<void> quick_may_end = let_quick_end->get_future().share();
  ASSERT_TRUE(spawn_background(ThreadSpec{"quick-test-job"}, [quick_done, quick_may_end] {
                quick_may_end.wait();
                quick_done->store(true);
              }).ok());
  int waits = 0;
  on_window_exit(s, ostrel::testing::hang_limit, [&](std::chrono::steady_clock::time_point) {
    if (++waits == 1) let_quick_end->set_value();
  });
  if (waits == 0) let_quick_end->set_value();  // a hook that never waits: let the thread end all the same
  EXPECT_EQ(waits, 1) << "no scanner task, so only the background threads are waited for";
  EXPECT_TRUE(quick_done->load()) << "a thread that ends within the wind-down is waited for";
  EXPECT_TRUE(log.matching("background thread").empty()) << "the thread that ended is not named as left";
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
  EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + ostrel::testing::hang_limit));
}

// A thread that does not end is given the wind-down, then named; one that
// has already ended is not.
TEST(QuitQuestion, TheExitHookGivesAStuckThreadTheWindDownAndNamesIt) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  ASSERT_TRUE(spawn_background(ThreadSpec{"quick-test-job"}, [] {}).ok());
  const auto quick_gone = [] {
    const std::vector<std::string> names = background_thread_names();
    return std::find(names.begin(), names.end(), "quick-test-job") == names.end();
  };
  const auto until = std::chrono::steady_clock::now() + ostrel::testing::hang_limit;
  while (!quick_gone() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(quick_gone()) << "a thread with nothing to do never ended";
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  ASSERT_TRUE(spawn_background(ThreadSpec{"stuck-test-job"}, [released] { released.wait(); }).ok());

  const auto wind_down = std::chrono::milliseconds(600);
  const auto started = std::chrono::steady_clock::now();
  on_window_exit(s, wind_down);
  EXPECT_GE(std::chrono::steady_clock::now() - started, wind_down) << "the stuck thread is given the wind-down";
  const auto left = log.matching("background thread");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("stuck-test-job"), std::string::npos) << left[0];
  EXPECT_EQ(left[0].find("quick-test-job"), std::string::npos) << left[0];
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
  release->set_value();
  EXPECT_TRUE(wait_for_background_threads(std::chrono::steady_clock::now() + ostrel::testing::hang_limit))
      << "a released thread did not end: it hangs";
}

TEST(QuitQuestion, TheExitHookWithNothingRunningOnlySaysClosed) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  on_window_exit(ui.state());
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

// Which detections hold the close, on the scans and rolls alone: a scan's
// detection counts while it is started and its worker has not ended, and
// an open roll's while its run has not finished; the flags of ended runs
// are lowered first, as the frame's first step does.
TEST(QuitQuestion, ADetectionHoldsTheCloseUntilItsRunEnds) {
  struct Case {
    const char* name;
    bool started;
    defects::DustWorkerState worker;
    std::optional<bool> roll_run_finished;  // none: the roll runs no detection
    bool holds;
  };
  const Case cases[] = {
      {"nothing started", false, defects::DustWorkerState::idle, std::nullopt, false},
      {"started, worker not up yet", true, defects::DustWorkerState::idle, std::nullopt, true},
      {"worker running", false, defects::DustWorkerState::running, std::nullopt, true},
      {"started, worker finished", true, defects::DustWorkerState::finished, std::nullopt, false},
      {"started, worker failed", true, defects::DustWorkerState::failed, std::nullopt, false},
      {"a roll's detection runs", false, defects::DustWorkerState::idle, false, true},
      {"a roll's detection ended", false, defects::DustWorkerState::idle, true, false},
  };
  for (const Case& c : cases) {
    std::vector<ScanSlot> scans(1);
    scans[0].detection_started->store(c.started);
    defects::store_state(*scans[0].dust_state, c.worker);
    std::vector<RollSession> rolls(1);
    if (c.roll_run_finished) {
      rolls[0].manual_detection.emplace();
      rolls[0].manual_detection->finished->store(*c.roll_run_finished);
    }
    lower_finished_detection_flags(scans);
    EXPECT_EQ(detection_running(scans, rolls), c.holds) << c.name;
    EXPECT_FALSE(scan_running(scans)) << c.name << ": no scan captures";
  }
}

}  // namespace
}  // namespace ostrel::gui
