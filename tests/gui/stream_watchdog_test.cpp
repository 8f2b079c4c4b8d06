// The watchdog of a scan's stream, driven by a scripted clock over the
// stream record's fields: silence restarts up to three and then the
// give-up notice, lost-frame restarts spaced 3 s apart, failed restarts.
#include "gui/scan/run/stream_watchdog.h"
#include "scanners/model.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Feeds the watchdog one look at a time with made-up times, so no test waits for real. A
// WatchedScan holds the slot and the stream record that the watchdog reads; the tests set the
// record's fields, call look with an instant, and then check the restart count, the slot's
// counters, the notice and the log. A restart that succeeds moves the record's start to the
// instant of that look, so each step depends on the ones before it.
constexpr const char* give_up_notice =
    "The scanner is not sending images, and starting its stream again did not help. Switch the scanner off and on "
    "again, then start over.";

// A running scan whose stream record runs on a made-up clock: `at(ms)` is
// the instant `ms` milliseconds after the record's epoch (as the record's
// own fields count them, i.e. minus the +1).
struct WatchedScan {
  WatchedScan() {
    slot.active_scan.emplace();
    stream = std::make_shared<scanners::StreamState>(scanners::velket_135(), 4, epoch);
    // The slot and the tests share one record, so a field stored through stream is what the next
    // look reads.
    slot.active_scan->start.pipeline.stream = stream;
    slot.active_scan->start.pipeline.stream_dead = std::make_shared<std::atomic<bool>>(false);
  }
  Clock::time_point at(uint64_t ms) const { return epoch + std::chrono::milliseconds(ms); }
  // The stream as the driver leaves it after a start at `ms`.
  void started(uint64_t ms) { stream->request_started_ms.store(ms + 1); }
  // One is added so that 0 can mean that nothing has arrived: data at 0 ms is stored as 1.
  void data(uint64_t ms) { stream->last_transfer_ms.store(ms + 1); }
  // Calls the watchdog once, with the frontier at 4096, and lends it a restart function. An empty
  // return tells the watchdog the stream runs again; a string is the reason it does not.
  void look(uint64_t ms) {
    watch_scan_stream(slot, 4096, at(ms), [this, ms]() -> std::optional<std::string> {
      // Counted before the outcome is known, so restarts includes the failed attempts.
      ++restarts;
      if (fail_with) {
        stream->request_started_ms.store(0);  // stopped, not started again
        return fail_with;
      }
      started(ms);
      return std::nullopt;
    });
  }

  // A fixed instant well away from the clock's zero; the real time never enters.
  Clock::time_point epoch = Clock::time_point{} + 1000h;
  ScanSlot slot;
  std::shared_ptr<scanners::StreamState> stream;
  int restarts = 0;
  std::optional<std::string> fail_with;
};

TEST(StreamWatchdog, SilenceBeyondItsAllowanceRestartsTheStream) {
  struct Case {
    const char* name;
    // Silence is tolerated for this long plus 3,000 ms: with 500, a look after 3,499 ms does
    // nothing and one after 3,500 ms restarts.
    uint64_t allowance_ms;
    uint64_t last_data_ms;  // 0: none since the start at 1,000 ms
    uint64_t look_ms;
    int restarts;
  };
  const Case cases[] = {
      {"quiet just under allowance + 3 s", 500, 0, 1000 + 3499, 0},
      {"quiet for allowance + 3 s", 500, 0, 1000 + 3500, 1},
      {"data came, then silence under the limit", 2000, 6000, 6000 + 4999, 0},
      {"data came, then silence at the limit", 2000, 6000, 6000 + 5000, 1},
      {"the allowance does not change the 3 s in the message", 60000, 0, 1000 + 63000, 1},
  };
  for (const Case& c : cases) {
    ostrel::testing::LogCapture log;
    // Each case gets a new scan, so no counter carries over from the one before.
    WatchedScan w;
    w.stream->request_expected_ms.store(c.allowance_ms);
    w.started(1000);
    if (c.last_data_ms != 0) w.data(c.last_data_ms);
    w.look(c.look_ms);
    EXPECT_EQ(w.restarts, c.restarts) << c.name;
    EXPECT_EQ(w.slot.silent_restarts, static_cast<uint32_t>(c.restarts)) << c.name;
    // The short match shows that there is one such line at all, the long one that its wording is
    // right. The message says 3 s even where the allowance made the wait 63 s.
    if (c.restarts == 1) {
      EXPECT_EQ(log.matching("[scan] no data").size(), 1u) << c.name;
      EXPECT_EQ(log.matching("[scan] no data from the scanner for 3 s: starting the stream again (attempt 1 of 3) at "
                             "frontier 4096 px")
                    .size(),
                1u)
          << c.name;
    }
    EXPECT_FALSE(w.slot.notice) << c.name;
  }
}

TEST(StreamWatchdog, ThreeFruitlessRestartsGiveUpWithTheNotice) {
  ostrel::testing::LogCapture log;
  WatchedScan w;
  // An allowance of 1,000 ms makes the limit 4,000 ms, the step used throughout this test.
  w.stream->request_expected_ms.store(1000);
  w.started(0);
  // Each restart measures the silence from its own start: 4 s apart.
  for (uint64_t attempt = 1; attempt <= 3; ++attempt) {
    // For attempt 2 this look comes at 7,999 ms, only 3,999 ms after the restart at 4,000; the
    // next one, at 8,000, reaches the limit.
    w.look(attempt * 4000 - 1);
    EXPECT_EQ(w.restarts, static_cast<int>(attempt - 1)) << "not before the allowance from the last start";
    w.look(attempt * 4000);
    EXPECT_EQ(w.restarts, static_cast<int>(attempt));
    EXPECT_EQ(log.matching(fmt::format("(attempt {} of 3)", attempt)).size(), 1u);
  }
  // This is 4,000 ms after the third restart at 12,000, so the limit is reached again with no
  // attempts left.
  w.look(16000);
  EXPECT_EQ(w.restarts, 3) << "the fourth look gives up instead";
  ASSERT_TRUE(w.slot.notice);
  EXPECT_EQ(*w.slot.notice, give_up_notice);
  EXPECT_EQ(log.matching("[scan] the stream is still silent after 3 restarts").size(), 1u);
  w.look(40000);
  EXPECT_EQ(w.restarts, 3) << "given up for good while no data flows";
  // The look at 40,000 adds no second line: giving up is logged once.
  EXPECT_EQ(log.matching("still silent").size(), 1u);

  // Data flows again: the next silence counts from attempt 1.
  w.data(40500);
  // At 41,000 the data is only 500 ms old, so nothing restarts. The look after it comes at 44,500,
  // exactly 4,000 ms after the data.
  w.look(41000);
  w.look(40500 + 4000);
  EXPECT_EQ(w.restarts, 4);
  // One line is from the first restart at 4,000 and the other from the restart just made.
  EXPECT_EQ(log.matching("(attempt 1 of 3)").size(), 2u);
}

TEST(StreamWatchdog, AFailedRestartKeepsTheCheckArmedAndCountsAsAnAttempt) {
  ostrel::testing::LogCapture log;
  WatchedScan w;
  w.stream->request_expected_ms.store(1000);
  w.started(0);
  w.fail_with = std::string("the scanner did not answer");
  w.look(4000);
  // A failed restart sets its notice at once, without waiting for the three attempts to be used
  // up.
  ASSERT_TRUE(w.slot.notice);
  EXPECT_EQ(*w.slot.notice,
            "The scanner stopped sending images and its stream could not be started again: the scanner did not answer");
  EXPECT_EQ(w.stream->request_started_ms.load(), 0u) << "the stream reads as never started";
  // The record no longer holds a start time, yet the silence is still timed from the failed
  // attempt at 4,000: 3,999 ms here, 4,000 ms at the next look.
  w.look(7999);
  EXPECT_EQ(w.restarts, 1);
  w.look(8000);
  EXPECT_EQ(w.restarts, 2) << "the silence counts from the failed attempt";
  w.look(12000);
  EXPECT_EQ(w.restarts, 3);
  w.look(16000);
  EXPECT_EQ(w.restarts, 3);
  // The give-up text replaces the notice of the failed restart once all three attempts, at 4,000,
  // 8,000 and 12,000, are spent.
  EXPECT_EQ(*w.slot.notice, give_up_notice);
  EXPECT_EQ(w.slot.silent_restarts, 3u);
}

TEST(StreamWatchdog, TwoLostFramesInARowRestartAtMostEveryThreeSeconds) {
  ostrel::testing::LogCapture log;
  WatchedScan w;
  w.stream->request_expected_ms.store(1000);
  w.started(0);
  // Data is stored shortly before each look, so the silence check stays quiet and only lost frames
  // can cause a restart.
  const auto fresh = [&](uint64_t ms) { w.data(ms); };
  w.stream->discards_in_a_row.store(1);
  w.stream->frames_discarded.store(1);
  fresh(100);
  w.look(200);
  EXPECT_EQ(w.restarts, 0) << "one lost frame alone";
  w.stream->discards_in_a_row.store(2);
  // The total differs from the run of 2 on purpose of the message check: the log line must show 2
  // as consecutive and 5 for the scan.
  w.stream->frames_discarded.store(5);
  fresh(300);
  w.look(400);
  EXPECT_EQ(w.restarts, 1);
  EXPECT_EQ(w.slot.lost_restarts, 1u);
  EXPECT_EQ(log.matching("[scan] 2 consecutive frames lost on the way from the scanner (5 this scan): restarting the "
                         "stream (restart #1) at frontier 4096 px")
                .size(),
            1u);
  w.stream->discards_in_a_row.store(3);
  fresh(3300);
  // The last restart was at 400, so this look is 2,999 ms later and the next one 3,000 ms. Three
  // frames in a row are lost by now, but the spacing still holds the restart back.
  w.look(3399);
  EXPECT_EQ(w.restarts, 1) << "within 3 s of the last restart";
  w.look(3400);
  EXPECT_EQ(w.restarts, 2);

  w.fail_with = std::string("pipe error");
  // Again 3,000 ms after the restart at 3,400, so the attempt is allowed; this time it fails and
  // the notice names lost frames rather than silence.
  fresh(6400);
  w.look(6400);
  EXPECT_EQ(w.restarts, 3);
  ASSERT_TRUE(w.slot.notice);
  EXPECT_EQ(*w.slot.notice,
            "Frames were being lost on the way from the scanner and its stream could not be restarted: pipe error");
}

TEST(StreamWatchdog, AScanThatIsNotStreamingIsLeftAlone) {
  struct Case {
    const char* name;
    // Five lost frames in a row would restart a running stream, as would 60 s of silence. The
    // stopped stream has 0, which leaves silence as the only possible cause.
    uint32_t lost;
    void (*set)(WatchedScan&);
  };
  const Case cases[] = {
      {"held by the user", 5, [](WatchedScan& w) { w.slot.active_scan->run_state = ScanRunState::Held; }},
      {"paused for memory", 5, [](WatchedScan& w) { w.slot.active_scan->run_state = ScanRunState::PausedForMemory; }},
      {"scanner gone", 5, [](WatchedScan& w) { w.slot.active_scan->start.pipeline.stream_dead->store(true); }},
      {"stream stopped on purpose", 0, [](WatchedScan& w) { w.stream->request_started_ms.store(0); }},
  };
  for (const Case& c : cases) {
    WatchedScan w;
    w.stream->request_expected_ms.store(500);
    w.started(0);
    w.stream->discards_in_a_row.store(c.lost);
    // Applied after the common values, because the last case has to overwrite the start time
    // stored by started.
    c.set(w);
    w.look(60000);
    EXPECT_EQ(w.restarts, 0) << c.name;
  }
  WatchedScan ended;
  // With no active scan the watchdog has no stream to reach through the slot, and a look must
  // simply do nothing.
  ended.slot.active_scan.reset();
  ended.look(60000);
  EXPECT_EQ(ended.restarts, 0) << "an ended scan";
}

}  // namespace
}  // namespace ostrel::gui
