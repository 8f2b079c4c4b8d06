// Closing the window while work runs, on the state alone: which texts the
// question shows, Cancel and the question's own close button, work that
// ends while it shows, and the exit hook's shared wind-down.
#include "gui/quit_question.h"
#include "headless_ui.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

// A slot whose scan still captures (no scanner behind it) or whose
// detection was started.
ScanSlot& add_slot(AppState& s, bool scanning, bool detecting) {
  ScanSlot slot;
  slot.key = s.scanners.size() + 1;
  if (scanning) slot.active_scan.emplace();
  slot.detection_started->store(detecting);
  s.scanners.push_back(std::move(slot));
  return s.scanners.back();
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
    s.close_requested = true;
    ui.settle();
    EXPECT_FALSE(s.quit_now) << "the close waits for an answer";
    EXPECT_TRUE(s.quit_dialog_open);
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

TEST(QuitQuestion, ACloseWithNothingRunningQuitsAtOnce) {
  HeadlessUi ui;
  AppState& s = ui.state();
  ScanSlot& done = add_slot(s, false, true);
  done.dust_state->store(2);  // its detection has finished
  done.infrared_state->store(2);
  s.close_requested = true;
  ui.frame();
  EXPECT_TRUE(s.quit_now);
  EXPECT_FALSE(s.quit_dialog_open);
  EXPECT_FALSE(s.scanners[0].detection_started->load()) << "the flag is lowered once detection ended";
}

TEST(QuitQuestion, InfraredMapStillBeingMadeCountsAsWork) {
  HeadlessUi ui;
  AppState& s = ui.state();
  add_slot(s, false, false).infrared_state->store(1);
  s.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit_now);
  EXPECT_TRUE(ui.widgets().find(quit_detection_text));
}

TEST(QuitQuestion, CancelLeavesTheWorkAndAsksAgainNextTime) {
  HeadlessUi ui;
  AppState& s = ui.state();
  add_slot(s, true, false);
  s.close_requested = true;
  ASSERT_TRUE(ui.click("Cancel"));
  EXPECT_FALSE(s.quit_dialog_open);
  EXPECT_FALSE(s.quit_now);
  EXPECT_TRUE(s.scanners[0].active_scan);
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Quit anyway"));
  s.close_requested = true;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Quit anyway")) << "a later close asks again";
}

TEST(QuitQuestion, WorkThatEndsClosesTheQuestionAndTheWindowStays) {
  HeadlessUi ui;
  AppState& s = ui.state();
  add_slot(s, true, false);
  s.close_requested = true;
  ui.settle();
  ASSERT_TRUE(s.quit_dialog_open);
  s.scanners[0].active_scan.reset();
  ui.frame();
  EXPECT_FALSE(s.quit_dialog_open);
  EXPECT_FALSE(s.quit_now);
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Quit anyway"));
}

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
    s.eject_jobs.push_back(std::move(task));
  }
  const auto started = std::chrono::steady_clock::now();
  on_window_exit(s);
  const auto took = std::chrono::steady_clock::now() - started;
  for (const EjectTask& t : s.eject_jobs) EXPECT_TRUE(t.cancel->load()) << "each procedure is told to stop";
  EXPECT_GE(took, eject_wind_down) << "the procedures are given their time";
  // Waiting for each in turn would take twice the wind-down; the shared
  // deadline ends both waits at once.
  EXPECT_LT(took, 2 * eject_wind_down);
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

TEST(QuitQuestion, TheExitHookWithNothingRunningOnlySaysClosed) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  on_window_exit(ui.state());
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

}  // namespace
}  // namespace ostrel::gui
