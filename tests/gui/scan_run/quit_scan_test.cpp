// Closing the window during an emulated scan: the question asks first, and
// "Quit anyway" ends the scan, whose file is finished before the exit hook
// returns.
#include "gui/app/quit_question.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"
#include "injected_memory.h"
#include "scan_run_harness.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

class QuitScan : public testing::ScanRunFixture {
 protected:
  // The exit hook after "Quit anyway": it returns once the scan's file is
  // finished, and the file on disk is a finalised scan file.
  static void expect_the_exit_finishes_the_file(AppState& s) {
    const std::filesystem::path folder = s.running.scans[0].roll_folder;
    on_window_exit(s);
    EXPECT_TRUE(s.running.scans[0].finished->load()) << "the exit hook waited for the scan's file";
    auto file = pipeline::open_scan_file(folder / "image.tiff");
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_GT(file->loaded_levels, 0u) << "the file was finalised";
  }

  // A scan started and running, then paused by a low reading, with the
  // pause's window up; the reading is the test's, not the host's.
  void pause_a_scan_for_memory(HeadlessUi& ui, const testing::InjectedMemory& memory) {
    AppState& s = ui.state();
    memory.monitor->publish(testing::sample_with(8ull << 30));
    start_scan(ui);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && s.rolls.back().roll_length->load() > 0; }));
    memory.monitor->publish(testing::sample_with(700ull << 20));
    ui.settle();
    ASSERT_TRUE(s.running.scans[0].active_scan);
    ASSERT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::PausedForMemory);
    ASSERT_TRUE(ui.widgets().find("Keep paused")) << "the pause's window is up";
  }
};

TEST_F(QuitScan, QuitAnywayEndsTheScanAndItsFileIsFinished) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && s.rolls.back().roll_length->load() > 0; }));

  s.quit.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit.now);
  EXPECT_TRUE(ui.widgets().find(quit_scan_text));
  ASSERT_TRUE(ui.click("Quit anyway"));
  EXPECT_TRUE(s.quit.now);
  EXPECT_TRUE(s.quit.confirmed);
  EXPECT_FALSE(capture_running(s.running.scans[0])) << "the scan was ended";

  expect_the_exit_finishes_the_file(s);
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
}

// Closing the window while a scan stands paused for memory, its window up:
// the question about the close is the one answered first. The pause's
// window, a modal one, waits meanwhile (over the question it took the
// clicks, and the close did nothing); Cancel gives it back with the scan
// still paused, and "Quit anyway" quits.
TEST_F(QuitScan, TheQuestionIsAnsweredOverAScanPausedForMemory) {
  HeadlessUi ui;
  AppState& s = ui.state();
  const testing::InjectedMemory memory(s);
  pause_a_scan_for_memory(ui, memory);
  if (HasFatalFailure()) return;
  const auto ask = [&] {
    s.quit.close_requested = true;
    ui.settle();
    // Paused, not running: the question says so, its infrared map made as
    // it scans notwithstanding.
    EXPECT_TRUE(ui.widgets().find(quit_paused_scan_text));
    EXPECT_FALSE(ui.widgets().find(quit_scan_text));
    EXPECT_FALSE(ui.widgets().find("Keep paused")) << "the pause's window waits while the question asks";
  };

  ask();
  ASSERT_TRUE(ui.click("Cancel"));
  ui.settle();
  EXPECT_FALSE(s.quit.now);
  EXPECT_FALSE(ui.widgets().find("Quit anyway")) << "the click on \"Cancel\" was not taken";
  EXPECT_TRUE(ui.widgets().find("Keep paused")) << "the pause's window is back";
  ASSERT_TRUE(s.running.scans[0].active_scan);
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::PausedForMemory);

  ask();
  ASSERT_TRUE(ui.click("Quit anyway"));
  EXPECT_TRUE(s.quit.now) << "the click on \"Quit anyway\" was not taken";
  EXPECT_TRUE(s.quit.confirmed);
  expect_the_exit_finishes_the_file(s);
}

// What "Quit anyway" leaves is what a Stop leaves: the record holds the
// width written, the film base, and the frames found on the whole roll, none
// reaching past the written columns or lying over another.
TEST_F(QuitScan, QuitAnywayLeavesTheRecordAStopWould) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_scan(ui);
  if (HasFatalFailure()) return;
  // Well into the roll: frames found while the scan runs, the last of them
  // cut by the growing end.
  ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && s.rolls.back().frames.size() >= 3; }));
  s.quit.close_requested = true;
  ui.settle();
  ASSERT_TRUE(ui.click("Quit anyway"));
  ASSERT_TRUE(s.quit.now);
  const std::filesystem::path folder = s.running.scans[0].roll_folder;
  const float pitch = s.rolls.back().frame_length_px;
  on_window_exit(s);

  auto file = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  const std::optional<SessionJson> record = load_session_json(folder);
  ASSERT_TRUE(record);
  EXPECT_GT(record->scan.frontier_px, 0u) << "the width written is kept";
  EXPECT_EQ(record->scan.frontier_px, s.rolls.back().roll_length->load());
  EXPECT_TRUE(record->scan.roll_base) << "the film base was measured";
  ASSERT_GE(record->frames.size(), 3u);
  for (size_t i = 0; i < record->frames.size(); ++i) {
    const FrameSnap& f = record->frames[i];
    EXPECT_LE(f.x_end, record->scan.frontier_px) << "frame " << i << " reaches past the columns written";
    if (i > 0) {
      // A frame the quit cut short keeps the columns it has, its centre in
      // their middle: nearer the one before it than a pitch, never over it.
      EXPECT_GE(f.x_start, record->frames[i - 1].x_end)
          << "frames " << i - 1 << " and " << i << " lie over one another";
      EXPECT_GE(f.center_x - record->frames[i - 1].center_x, 0.5f * pitch)
          << "frames " << i - 1 << " and " << i << " lie over one another";
    }
  }
}

}  // namespace
}  // namespace ostrel::gui
