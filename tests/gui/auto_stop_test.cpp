// Stopping a scan at the end of the film: where the last frame ends, the
// trim limit, when the countdown arms (or a frame detection is asked for
// first), and the prompt with its answers and its running out.
#include "gui/scan/run/auto_stop.h"
#include "gui/scan/run/auto_stop_prompt.h"
#include "gui/scan/run/live_scan_view.h"
#include "gui/scan/run/scan_run_parts.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks the end-of-film stop at three levels: the arithmetic of the cut, the arming and answering
// functions on slots and rolls built by hand, and the prompt in a headless window with its session
// record on disk. The tests set a roll's scanned length and detected frontier themselves; from
// these arm_auto_stop sets or clears a scan's stop_deadline, and an answer or the deadline's
// passing settles what becomes of the scan. Time is passed in or read from now_, so no test waits
// out a countdown. Frames centred at 3000 and 9000 recur throughout: they end at 11,880 and give a
// cut at 13,312.
constexpr float pitch = 5760.0f;

// Spans half a pitch, 2,880, on each side of the centre: 9000 gives 6,120 to 11,880. The ends are
// truncated, and clamped at 0 because converting a negative float to an unsigned type is
// undefined. A number of 0 makes an empty slot.
pipeline::FrameSpan frame_at(float centre, uint32_t number) {
  return {centre, static_cast<uint32_t>(std::max(0.0f, centre - pitch / 2)),
          static_cast<uint32_t>(std::max(0.0f, centre + pitch / 2)), number, false};
}

// The last frame's end is rounded up to a multiple of 512, then 1,024 is added: 5,121 becomes
// 5,632 and then 6,656, while 5,120 is already a multiple and gives 6,144.
TEST(AutoStop, TheTrimLimitFollowsTheLastFrame) {
  struct Case {
    uint32_t last_end;
    uint32_t limit;
  };
  for (const Case& c : {Case{5000, 6144}, Case{5120, 6144}, Case{5121, 6656}, Case{1, 1536}, Case{512, 1536}}) {
    EXPECT_EQ(auto_stop_trim_limit(c.last_end), c.limit) << c.last_end;
  }
  // In plain 32-bit arithmetic the rounding would wrap to 0 and the limit would be 1,024, cutting
  // away almost the whole roll.
  EXPECT_EQ(auto_stop_trim_limit(UINT32_MAX), UINT32_MAX) << "saturated, not wrapped";

  RollSession roll;
  roll.frame_length_px = pitch;
  EXPECT_EQ(last_frame_end(roll), 0u) << "no frame";
  roll.frames = {frame_at(3000.4f, 1), frame_at(20000, 0), frame_at(9000, 2)};
  EXPECT_EQ(last_frame_end(roll), 11880u) << "empty slots do not count";
  roll.frames = {frame_at(3000.4f, 1)};
  // 3,000.4 + 2,880 = 5,880.4. The span's own end was truncated to 5,880, so the result must come
  // from the centre and frame_length_px.
  EXPECT_EQ(last_frame_end(roll), 5881u) << "rounded up";
  roll.frames = {frame_at(-4000.0f, 1)};
  EXPECT_EQ(last_frame_end(roll), 0u) << "negative counts as 0";
}

TEST(AutoStop, TheCountdownArmsOnceTheFilmHasRunOutAndDetectionCoveredIt) {
  ostrel::testing::TempHome home("auto_stop_arming");
  const Clock::time_point now = Clock::time_point{} + 100h;
  struct Case {
    const char* name;
    std::vector<float> centres;  // frames, numbered from 1
    uint32_t baseline;
    uint32_t frontier;
    uint32_t detected;
    bool armed;
    bool detection_started;
  };
  // The threshold is 20,000 past the later of the last frame's end and the baseline: 11,880 +
  // 20,000 = 31,880 with two frames, or 35,000 when the baseline of 15,000 lies further on.
  // Scanned and detected columns must both reach it; when only the detection lags, a detection is
  // started and nothing is armed.
  const Case cases[] = {
      {"no frame, under 20,000 columns", {}, 0, 19999, 19999, false, false},
      {"no frame, 20,000 columns covered", {}, 0, 20000, 20000, true, false},
      {"no frame, detection behind", {}, 0, 20000, 19999, false, true},
      {"frames: not before 20,000 past the last", {3000, 9000}, 0, 31879, 31879, false, false},
      {"frames: 20,000 past the last", {3000, 9000}, 0, 31880, 31880, true, false},
      {"a later baseline counts instead", {3000, 9000}, 15000, 34999, 34999, false, false},
      {"a later baseline reached", {3000, 9000}, 15000, 35000, 35000, true, false},
  };
  for (const Case& c : cases) {
    RollSession roll;
    roll.folder = home.path();
    roll.frame_length_px = pitch;
    // Each case writes this same path, so the wait at the loop's end, up to about 4,000 × 5 ms =
    // 20 s, keeps a detection of one case from running into the next.
    roll.scan =
        testing::write_uniform_tiles(home.path() / "image.tiff", 512, {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
    uint32_t n = 1;
    for (const float centre : c.centres) roll.frames.push_back(frame_at(centre, n++));
    roll.roll_length->store(c.frontier);
    roll.detected_frontier = c.detected;
    roll.last_detection_frontier = static_cast<int32_t>(c.frontier);
    ScanSlot slot;
    slot.auto_stop = true;
    slot.active_scan.emplace();
    slot.active_scan->auto_stop_baseline = c.baseline;
    arm_auto_stop(slot, roll, now, RepaintHandle());
    EXPECT_EQ(slot.active_scan->stop_deadline.has_value(), c.armed) << c.name;
    if (c.armed) {
      EXPECT_EQ(*slot.active_scan->stop_deadline, now + 5s) << c.name;
    }
    EXPECT_EQ(roll.detection_job.has_value(), c.detection_started) << c.name;
    // A detection's thread is left to end on its own; its busy flag says when.
    for (int i = 0; i < 4000 && roll.frame_detection_running->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// With no frame and 50,000 columns covered the countdown would be due, so only the opt-out or the
// run state can hold it back.
TEST(AutoStop, APausedOrOptedOutScanHasNoCountdown) {
  RollSession roll;
  roll.frame_length_px = pitch;
  roll.roll_length->store(50000);
  roll.detected_frontier = 50000;
  for (const auto& [auto_stop, state] : {std::pair{false, ScanRunState::Running}, std::pair{true, ScanRunState::Held},
                                         std::pair{true, ScanRunState::PausedForMemory}}) {
    ScanSlot slot;
    slot.auto_stop = auto_stop;
    slot.active_scan.emplace();
    slot.active_scan->run_state = state;
    // Already an hour past when arm_auto_stop is called, yet it must be cleared rather than left
    // standing or acted on.
    slot.active_scan->stop_deadline = Clock::time_point{} + 1h;
    arm_auto_stop(slot, roll, Clock::time_point{} + 2h, RepaintHandle());
    EXPECT_FALSE(slot.active_scan->stop_deadline) << auto_stop << static_cast<int>(state);
  }
}

// Whole seconds are cut off and one is added, so 4,300 ms reads 5 and exactly 5,000 ms reads 6.
// Time overrun counts as zero, so the display never goes below 1.
TEST(AutoStop, CountdownSecondsRoundDownPlusOne) {
  EXPECT_EQ(countdown_seconds(4300ms), 5u);
  EXPECT_EQ(countdown_seconds(5000ms), 6u);
  EXPECT_EQ(countdown_seconds(999ms), 1u);
  EXPECT_EQ(countdown_seconds(0ms), 1u);
  EXPECT_EQ(countdown_seconds(-3s), 1u);
}

// The answers on the scans and the open rolls alone, without a window:
// "Stop now" trims the roll after its last frame and ends that scan through
// the step handed in; the other answers end nothing.
TEST(AutoStop, AnAnswerActsOnItsOwnScanAndOnlyStopEndsIt) {
  const Clock::time_point now = Clock::time_point{} + 100h;
  const struct {
    const char* name;
    AutoStopAnswer answer;
    bool capturing;
    bool roll_open;
    std::vector<float> centres;  // the roll's frames, numbered from 1
    bool ended;
    // Expected only when the stop can find an end to cut at: 11,880 rounds up to 12,288, plus
    // 1,024. A closed roll or one without frames ends uncut.
    std::optional<uint32_t> trim_limit;
    bool counting_down;
    // Keep scanning moves it to the roll's length at the answer, 40,000, so that the film already
    // scanned no longer counts towards the next countdown.
    uint32_t baseline;
  } cases[] = {
      {"no answer yet", AutoStopAnswer::none, true, true, {3000, 9000}, false, std::nullopt, true, 0},
      {"keep scanning", AutoStopAnswer::keep_scanning, true, true, {3000, 9000}, false, std::nullopt, false, 40000},
      {"stop now", AutoStopAnswer::stop_now, true, true, {3000, 9000}, true, 12288u + 1024u, false, 0},
      {"stop now before any frame", AutoStopAnswer::stop_now, true, true, {}, true, std::nullopt, false, 0},
      {"stop now with the roll closed",
       AutoStopAnswer::stop_now,
       true,
       false,
       {3000, 9000},
       true,
       std::nullopt,
       false,
       0},
      {"stop now once the capture ended",
       AutoStopAnswer::stop_now,
       false,
       true,
       {3000, 9000},
       false,
       std::nullopt,
       false,
       0},
  };
  for (const auto& c : cases) {
    RunningScans running;
    std::vector<RollSession> rolls;
    if (c.roll_open) {
      RollSession& roll = rolls.emplace_back();
      roll.id = 7;
      roll.frame_length_px = pitch;
      uint32_t n = 1;
      for (const float centre : c.centres) roll.frames.push_back(frame_at(centre, n++));
      roll.roll_length->store(40000);
    }
    // Sized before references are taken: growing the vector later would leave other and slot
    // dangling.
    running.scans.resize(2);
    ScanSlot& other = running.scans[0];  // another scan, counting down on its own roll
    other.key = 2;
    other.roll_id = 8;
    other.active_scan.emplace();
    other.active_scan->stop_deadline = now + 3s;
    ScanSlot& slot = running.scans[1];
    slot.key = 3;
    slot.roll_id = 7;
    slot.auto_stop = true;
    if (c.capturing) {
      slot.active_scan.emplace();
      slot.active_scan->stop_deadline = now + 2s;
    }
    std::vector<std::pair<size_t, bool>> ended;
    // Qualified because plain Clock in this file is the alias for steady_clock.
    const ostrel::gui::Clock window_clock;
    // The callback only records its arguments. A stopped slot therefore keeps its active_scan, and
    // the checks below can still read the deadline and baseline from it.
    const ScanRunParts parts{running, rolls, window_clock, RepaintHandle(),
                             [&](size_t index, bool disconnected) { ended.emplace_back(index, disconnected); }};
    apply_auto_stop_answer(parts, 1, c.answer, now);

    const std::vector<std::pair<size_t, bool>> expected =
        c.ended ? std::vector<std::pair<size_t, bool>>{{1, false}} : std::vector<std::pair<size_t, bool>>{};
    EXPECT_EQ(ended, expected) << c.name;
    EXPECT_EQ(slot.trim_limit, c.trim_limit) << c.name;
    if (c.capturing) {
      EXPECT_EQ(slot.active_scan->stop_deadline.has_value(), c.counting_down) << c.name;
      EXPECT_EQ(slot.active_scan->auto_stop_baseline, c.baseline) << c.name;
    }
    EXPECT_EQ(other.active_scan->stop_deadline, now + 3s) << c.name << ": the other scan's countdown is its own";
    EXPECT_FALSE(other.trim_limit) << c.name;
  }
}

// The prompt in the window, on a scan without a scanner behind it.
class AutoStopPrompt : public ::testing::Test {
 protected:
  AutoStopPrompt() : ui_(testing::no_scanners_found()) {
    // The countdown reads this clock, so a test lets time pass by adding to now_ and drawing a
    // frame.
    s().clock.monotonic = [this] { return now_; };
    folder_ = fs::path(OSTREL_TEST_OUT) / "auto_stop_prompt" / ostrel::testing::current_test_name();
    // The folder can outlive the run, so a session record left by an earlier one has to go first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    RollSession& roll = s().rolls.emplace_back();
    roll.id = 7;
    roll.folder = folder_;
    roll.frame_length_px = pitch;
    roll.frames = {frame_at(3000, 1), frame_at(9000, 2)};  // the last ends at 11,880
    // 40,000 is beyond 11,880 + 20,000 = 31,880 and detection has kept up, so the first frames can
    // arm the countdown without starting a detection.
    roll.roll_length->store(40000);
    roll.detected_frontier = 40000;
    ScanSlot& slot = s().running.scans.emplace_back();
    slot.key = 3;
    slot.roll_id = 7;
    slot.roll_folder = folder_;
    slot.name = "Harbour walk";
    slot.auto_stop = true;
    slot.active_scan.emplace();
  }
  AppState& s() { return ui_.state(); }
  ScanSlot& slot() { return s().running.scans.at(0); }

  Clock::time_point now_ = Clock::time_point{} + 50h;
  fs::path folder_;
  // Declared last so that it is destroyed first: the clock set in the constructor reads now_
  // through this.
  testing::HeadlessUi ui_;
};

TEST_F(AutoStopPrompt, AsksAndCountsDown) {
  ui_.settle();
  ASSERT_TRUE(slot().active_scan->stop_deadline) << "20,000 columns past the last frame arm it";
  EXPECT_EQ(auto_stop_title("Harbour walk"), "No more film in Harbour walk?");
  now_ += 700ms;
  ui_.frame();
  EXPECT_TRUE(ui_.widgets().find("No frames have appeared for a while. Scanning stops in 5 s."));
  // 700 + 3,600 = 4,300 ms have passed, 700 ms remain, and those read as 1 s.
  now_ += 3600ms;
  ui_.frame();
  EXPECT_TRUE(ui_.widgets().find("No frames have appeared for a while. Scanning stops in 1 s."));
  EXPECT_TRUE(ui_.widgets().find("Keep scanning"));
  EXPECT_TRUE(ui_.widgets().find("Stop now"));
  const auto& drawn = ui_.widgets().widgets();
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const ui::RecordedWidget& w) {
    return w.label == "Pause" && w.tooltip == "Hold the scanner where it is; resume from the Scan tab";
  }));
  // This deadline is on the repaint clock, not now_. Without an early wake-up an idle window would
  // go on showing an old number.
  const auto wake = ui_.repaint().deadline();
  ASSERT_TRUE(wake);
  EXPECT_LE(*wake - RepaintState::Clock::now(), 200ms) << "the countdown moves without input";
}

// While the question is up, the record holds where its running out would
// end the scan; an answer that keeps the scan going takes that back.
TEST_F(AutoStopPrompt, KeepScanningMovesTheBaseline) {
  ui_.settle();
  ASSERT_TRUE(slot().active_scan->stop_deadline);
  ASSERT_EQ(load_session_json(folder_)->scan.end_of_film_cut_px, 13312u);
  ASSERT_TRUE(ui_.click("Keep scanning"));
  EXPECT_FALSE(load_session_json(folder_)->scan.end_of_film_cut_px) << "the scan no longer ends there";
  EXPECT_FALSE(load_session_json(folder_)->scan.trimmed);
  EXPECT_FALSE(slot().active_scan->stop_deadline);
  EXPECT_EQ(slot().active_scan->auto_stop_baseline, 40000u);
  // One short of 40,000 + 20,000. The detected frontier moves along with the length, since a
  // lagging detection would be started instead of the countdown.
  s().rolls[0].roll_length->store(59999);
  s().rolls[0].detected_frontier = 59999;
  ui_.settle();
  EXPECT_FALSE(slot().active_scan->stop_deadline) << "another 20,000 columns are needed";
  s().rolls[0].roll_length->store(60000);
  s().rolls[0].detected_frontier = 60000;
  ui_.frame();
  EXPECT_TRUE(slot().active_scan->stop_deadline);
}

TEST_F(AutoStopPrompt, ACountdownThatRunsOutStopsAndTrimsTheRoll) {
  ui_.settle();
  ASSERT_TRUE(slot().active_scan->stop_deadline);
  // A kill now leaves the cut the countdown is about to make.
  const std::optional<SessionJson> asked = load_session_json(folder_);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->scan.end_of_film_cut_px);
  EXPECT_FALSE(asked->scan.trimmed) << "nothing is cut before the countdown runs out";
  // Lands exactly on the deadline, which already counts as run out.
  now_ += 5s;
  ui_.frame();
  EXPECT_FALSE(capture_running(slot())) << "the scan was ended";
  ASSERT_TRUE(slot().trim_limit);
  EXPECT_EQ(*slot().trim_limit, 12288u + 1024u) << "11,880 up to 12,288, plus 1,024";
  // The cut stands in the record before the scan has finished, so that a
  // kill while it finishes leaves it for the reopening.
  ASSERT_FALSE(slot().finalised);
  const std::optional<SessionJson> at_stop = load_session_json(folder_);
  ASSERT_TRUE(at_stop);
  EXPECT_EQ(at_stop->scan.frontier_px, 13312u);
  EXPECT_TRUE(at_stop->scan.trimmed);
  // The finishing thread raises the flag; the next frames finalise.
  for (int i = 0; i < 4000 && !slot().finalised; ++i) {
    // The flag comes from another thread but is acted on while a frame is drawn, so sleeping alone
    // would never finalise the slot.
    ui_.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(slot().finalised);
  const std::optional<SessionJson> written = load_session_json(folder_);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->scan.frontier_px, 13312u);
  EXPECT_EQ(written->scan.frontier_px, *asked->scan.end_of_film_cut_px) << "a kill at the question ends elsewhere";
  EXPECT_TRUE(written->scan.trimmed);
  EXPECT_FALSE(written->scan.end_of_film_cut_px) << "the cut is made; nothing is left to make";
  EXPECT_EQ(s().rolls[0].roll_length->load(), 13312u);
}

// A pause or a Stop takes the cut back: only a countdown still running
// leaves it for a kill. (Without a scanner behind the scan, its state is
// set here as the Pause and Stop buttons set it.)
TEST_F(AutoStopPrompt, APauseOrAStopTakesTheCutBack) {
  ui_.settle();
  ASSERT_EQ(load_session_json(folder_)->scan.end_of_film_cut_px, 13312u);
  slot().active_scan->run_state = ScanRunState::Held;
  ui_.frame();
  EXPECT_FALSE(slot().active_scan->stop_deadline);
  EXPECT_FALSE(load_session_json(folder_)->scan.end_of_film_cut_px) << "a paused scan is not cut at its kill";

  slot().active_scan->run_state = ScanRunState::Running;
  // The length hasn't changed, so being asked again shows that a pause, unlike Keep scanning,
  // doesn't move the baseline up to it.
  ui_.frame();
  ASSERT_TRUE(slot().active_scan->stop_deadline) << "resumed, the question is asked again";
  EXPECT_EQ(load_session_json(folder_)->scan.end_of_film_cut_px, 13312u);
  slot().active_scan.reset();
  ui_.frame();
  EXPECT_FALSE(load_session_json(folder_)->scan.end_of_film_cut_px) << "a scan stopped by hand keeps its length";
  EXPECT_FALSE(load_session_json(folder_)->scan.trimmed);
}

}  // namespace
}  // namespace ostrel::gui
