// A scan paused for low memory with the emulated scanner: an injected
// critical sample stops the scanner's stream and shows the memory-pause
// window; memory that stays back for 3 s resumes the scan where it stood,
// three times at most; then only the user resumes it.
#include "gui/scan/run/memory_watch.h"
#include "injected_memory.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;
using testing::sample_with;
using namespace std::chrono_literals;

class MemoryPause : public testing::ScanRunFixture {};

TEST_F(MemoryPause, ALowSampleStopsTheStreamAndMemoryBackResumesIt) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  const testing::InjectedMemory memory(s);
  const auto& now = memory.now;
  const auto& monitor = memory.monitor;
  monitor->publish(sample_with(8ull << 30));
  list_scanner(ui);
  s.scan_pane.roll_name = "Harbour walk";
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_FALSE(s.messages.status) << *s.messages.status;
  ASSERT_EQ(s.running.scans.size(), 1u);
  const auto roll_length = [&s] { return s.rolls.empty() ? 0u : s.rolls.back().roll_length->load(); };
  const auto run_state = [&s] { return s.running.scans[0].active_scan->run_state; };
  ASSERT_TRUE(frames_until(ui, [&] { return roll_length() > 0; }));

  for (uint32_t round = 1; round <= max_auto_resumes + 1; ++round) {
    SCOPED_TRACE(round);
    monitor->publish(sample_with(700ull << 20));
    ui.frame();
    ASSERT_TRUE(s.running.scans[0].active_scan);
    ASSERT_EQ(run_state(), ScanRunState::PausedForMemory) << s.running.scans[0].notice.value_or("");
    EXPECT_FALSE(usb::emu::streaming()) << "the scanner's stream is stopped";
    EXPECT_FALSE(log.matching("[memory] scan paused (low memory (700 MB available)) · Memory: ").empty());
    ui.settle();
    ASSERT_TRUE(ui.widgets().find(s.running.scans[0].name + " paused")) << s.running.scans[0].name;
    const auto resume = ui.widgets().find("Resume");
    ASSERT_TRUE(resume);
    EXPECT_FALSE(resume->enabled) << "memory is still low";
    EXPECT_TRUE(ui.widgets().find("Stop scanning"));
    EXPECT_TRUE(ui.widgets().find("Keep paused"));
    EXPECT_EQ(static_cast<bool>(ui.widgets().find(memory_pause_hint(true))), round > max_auto_resumes);

    // Memory comes back; the scan waits until it has stayed back for 3 s
    // with nothing left waiting in its pipeline.
    monitor->publish(sample_with(1'610'612'736));
    const uint32_t paused_at = roll_length();
    // Every packet the scanner sent before it stopped is assembled (on a
    // busy computer the last frame's may still be on their way when the
    // captures counted so far are all taken, and its capture would start the
    // wait over), and every capture reaches the strip: none is dropped across
    // the pause.
    const pipeline::PipelineHandle& handle = s.running.scans[0].active_scan->start.pipeline;
    ASSERT_TRUE(frames_until(
        ui,
        [&] {
          return usb::emu::packets_sent() == handle.stream->transfers_consumed.load() &&
                 handle.stream->queued_captures.load() == 0 &&
                 handle.flags->captures_taken.load() == handle.stream->captures_sent.load();
        },
        std::chrono::seconds(30)))
        << handle.stream->transfers_consumed.load() << " of " << usb::emu::packets_sent() << " packets assembled, "
        << handle.flags->captures_taken.load() << " of " << handle.stream->captures_sent.load() << " captures taken";
    EXPECT_EQ(handle.stream->frames_discarded.load(), 0u);
    ASSERT_TRUE(frames_until(ui, [&] {
      const ActiveScan& scan = *s.running.scans[0].active_scan;
      return scan.resume_hold_since.has_value() || scan.auto_resumes >= max_auto_resumes;
    })) << "the hold begins once the frames in flight are processed";
    *now += 2999ms;
    ui.frame();
    ASSERT_NE(run_state(), ScanRunState::Running) << "not before 3 s";
    const uint32_t frontier = roll_length();
    *now += 1ms;
    ui.frame();
    if (round > max_auto_resumes) {
      EXPECT_EQ(run_state(), ScanRunState::PausedForMemory) << "only the user resumes it now";
      EXPECT_EQ(s.running.scans[0].active_scan->auto_resumes, max_auto_resumes);
      EXPECT_FALSE(usb::emu::streaming());
      ASSERT_TRUE(ui.click("Resume"));
      EXPECT_EQ(run_state(), ScanRunState::Running) << s.running.scans[0].notice.value_or("");
    } else {
      EXPECT_EQ(run_state(), ScanRunState::Running);
      EXPECT_EQ(s.running.scans[0].active_scan->auto_resumes, round);
      EXPECT_FALSE(s.running.scans[0].active_scan->memory_dialog_open) << "the window closes";
    }
    EXPECT_TRUE(usb::emu::streaming()) << "the stream is started again";
    EXPECT_GE(s.running.scans[0].active_scan->auto_stop_baseline, frontier) << "film counts again from the frontier";
    EXPECT_LE(s.running.scans[0].active_scan->auto_stop_baseline, roll_length());
    EXPECT_FALSE(log.matching("[memory] scan resumed after 3 s").empty());
    ASSERT_TRUE(frames_until(ui, [&] { return roll_length() > paused_at; })) << "the scan carries on";
  }
  EXPECT_EQ(log.matching("[memory] ok → critical").size(), max_auto_resumes + 1) << "one line per change";

  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << "the scan waits for: " << what_the_scan_waits_for(s);
}

TEST_F(MemoryPause, KeepPausedHoldsTheScanAgainstMemoryComingBack) {
  HeadlessUi ui;
  AppState& s = ui.state();
  const testing::InjectedMemory memory(s);
  const auto& now = memory.now;
  const auto& monitor = memory.monitor;
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && s.rolls.back().roll_length->load() > 0; }));
  monitor->publish(sample_with(100ull << 20));
  ui.frame();
  ASSERT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::PausedForMemory);
  ASSERT_TRUE(ui.click("Keep paused"));
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Held);
  EXPECT_FALSE(s.running.scans[0].active_scan->memory_dialog_open);
  monitor->publish(sample_with(8ull << 30));
  // Until the frames in flight are processed no paused scan resumes, held or
  // not: only once they are done does the wait below hold the held scan
  // against memory that has come back, for far longer than a scan paused
  // for memory waits.
  const pipeline::PipelineHandle& handle = s.running.scans[0].active_scan->start.pipeline;
  ASSERT_TRUE(frames_until(ui, [&] {
    return handle.stream->queued_captures.load() == 0 &&
           handle.flags->captures_taken.load() == handle.stream->captures_sent.load();
  })) << "the frames in flight are processed";
  for (int i = 0; i < 20; ++i) {
    *now += 1s;
    ui.frame();
  }
  EXPECT_EQ(s.running.scans[0].active_scan->run_state, ScanRunState::Held) << "a held scan never resumes on its own";
  EXPECT_EQ(s.running.scans[0].active_scan->auto_resumes, 0u);
  EXPECT_FALSE(usb::emu::streaming());
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Keep paused")) << "no memory window for a held scan";
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << "the scan waits for: " << what_the_scan_waits_for(s);
}

}  // namespace
}  // namespace ostrel::gui
