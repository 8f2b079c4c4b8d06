// How much dust detection has left on a roll: the tiles of the frames not
// yet handed over (from the fed column, up to the scanned width), the tiles
// handed over and unfinished (busy ones stop counting once they take longer
// than the finished ones say), the time left at the measured rate, and the
// scan card's line.
#include "gui/scan/run/detection_estimate.h"
#include "gui/scan/run/scan_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

// Frames of 1,000 columns, centred where given; the scanned width.
RollSession roll_of(std::vector<float> centres, uint32_t width) {
  RollSession roll;
  roll.frame_length_px = 1000.0f;
  uint32_t n = 1;
  for (const float c : centres) roll.frames.push_back({c, 0, 0, n++, false});
  roll.roll_length->store(width);
  return roll;
}

DetectionProgress progress(uint32_t done, uint32_t busy, uint64_t done_ms, uint64_t busy_since_ms) {
  return DetectionProgress{done, busy, done_ms, t0, busy_since_ms};
}

TEST(DetectionEstimate, FramesCountTheirTilesFromTheFedColumnUpToTheScanWidth) {
  struct Case {
    const char* name;
    std::vector<float> centres;
    uint32_t width;
    uint32_t fed_column;
    uint32_t tiles;
  };
  // A frame centred at 2,000 spans 1,500..2,500: tiles 1024..2560, three.
  const Case cases[] = {
      {"whole frame", {2000}, 100000, 0, 3},
      {"frame entirely before the fed column", {2000}, 100000, 2560, 0},
      {"frame straddling the fed column", {2000}, 100000, 1536, 2},
      {"fed column inside a tile", {2000}, 100000, 1600, 1},  // (2560 - 1600) / 512, rounded down
      {"frame past the scan's end", {2000}, 2100, 0, 2},      // up to 2100: (2100 - 1024) / 512
      {"frame wholly past the scan's end", {9000}, 2100, 0, 0},
      {"frame at the roll's start", {300}, 100000, 0, 2},  // 0..800 -> 0..1024
      {"overlapping frames count their own", {2000, 2100}, 100000, 0, 6},
  };
  for (const Case& c : cases) {
    const RollSession roll = roll_of(c.centres, c.width);
    const DetectionCard card{c.fed_column, 0, progress(0, 0, 0, 0)};
    EXPECT_EQ(estimate_detection_progress(card, roll, t0).tiles_left, c.tiles) << c.name;
  }
  RollSession slot = roll_of({2000}, 100000);
  slot.frames[0].number = 0;
  EXPECT_EQ(estimate_detection_progress({0, 0, progress(0, 0, 0, 0)}, slot, t0).tiles_left, 0u) << "frame number 0";
}

TEST(DetectionEstimate, BusyTilesStopCountingOnceTheyTakeLongerThanExpected) {
  const RollSession roll = roll_of({}, 0);
  struct Case {
    const char* name;
    uint32_t queued;
    DetectionProgress p;
    Clock::duration since_start;
    uint32_t tiles;
  };
  // 10 tiles done in 10 s: 1 s a tile, so 2 busy tiles handed over at 10 s
  // are expected by 12 s.
  const Case cases[] = {
      {"busy, within their time", 14, progress(10, 2, 10000, 10000), 11s, 6},
      {"busy, slower than expected", 14, progress(10, 2, 10000, 10000), 12s, 4},
      {"busy, well past their time", 14, progress(10, 2, 10000, 10000), 60s, 4},
      {"no tile done: busy ones not counted", 14, progress(0, 2, 0, 0), 1s, 14},
      {"none busy", 14, progress(10, 0, 10000, 10000), 11s, 4},
      {"more done than queued", 3, progress(10, 0, 10000, 0), 11s, 0},
      {"clock before the start", 14, progress(10, 2, 10000, 0), -5s, 6},
  };
  for (const Case& c : cases) {
    const DetectionCard card{0, c.queued, c.p};
    EXPECT_EQ(estimate_detection_progress(card, roll, t0 + c.since_start).tiles_left, c.tiles) << c.name;
  }
}

TEST(DetectionEstimate, TheRateIsMeasuredOnceATileHasFinished) {
  const RollSession roll = roll_of({2000}, 100000);  // three tiles
  const DetectionEstimate none = estimate_detection_progress({0, 0, std::nullopt}, roll, t0);
  EXPECT_EQ(none.rate, DetectionRate::none);
  EXPECT_EQ(none.tiles_left, 0u);
  EXPECT_EQ(detection_estimate_text(none), std::nullopt);

  const DetectionEstimate unmeasured = estimate_detection_progress({0, 0, progress(0, 0, 0, 0)}, roll, t0);
  EXPECT_EQ(unmeasured.rate, DetectionRate::unmeasured);
  EXPECT_EQ(detection_estimate_text(unmeasured), "Dust detection: 3 tile(s) left");

  // 4 tiles in 120 s: 30 s a tile, 3 left.
  const DetectionEstimate measured = estimate_detection_progress({0, 4, progress(4, 0, 120000, 0)}, roll, t0 + 200s);
  EXPECT_EQ(measured.rate, DetectionRate::measured);
  EXPECT_EQ(measured.tiles_left, 3u);
  EXPECT_DOUBLE_EQ(measured.seconds_left, 90.0);
  EXPECT_EQ(detection_estimate_text(measured), "Dust detection: 3 tile(s) left, about 2 min");

  const DetectionEstimate nothing_left = estimate_detection_progress({2560, 4, progress(4, 0, 120000, 0)}, roll, t0);
  EXPECT_EQ(nothing_left.tiles_left, 0u);
  EXPECT_EQ(detection_estimate_text(nothing_left), std::nullopt);
}

TEST(DetectionEstimate, TheScanCardShowsTheEstimateWhileDetectionRuns) {
  RollSession roll = roll_of({2000, 3000}, 100000);
  ScanSlot slot;
  slot.active_scan.emplace();
  slot.started_at = t0;
  slot.dust_state->store(1);
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 10s).dust->text, "Dust detection: running\u2026")
      << "no feed statistics yet: the card's other line";

  // The feed has handed over the first frame's three tiles and written
  // them in 6 s; the second frame (2,500..3,500: tiles 2048..3584) is
  // counted from the fed column 2,560.
  slot.dust_stats = std::make_shared<defects::DustFeedStats>();
  slot.dust_stats->started = t0;
  slot.dust_fed_to = 2560;
  slot.dust_tiles_fed = 3;
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 10s).dust->text, "Dust detection: 5 tile(s) left")
      << "nothing finished yet: the three handed over still count";
  slot.dust_stats->frames_total = 3;
  slot.dust_stats->frames_last_job = 3;
  slot.dust_stats->feed_ms_total = 6000;
  slot.dust_stats->elapsed_ms = 6000;
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 7s).dust->text, "Dust detection: 5 tile(s) left, about 10 s")
      << "the last job's tiles may still be in the worker's hands";
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 20s).dust->text, "Dust detection: 2 tile(s) left, about 4 s");

  slot.dust_fed_to = 3584;
  slot.dust_tiles_fed = 5;
  slot.dust_stats->frames_total = 5;
  slot.dust_stats->frames_last_job = 2;
  slot.dust_stats->elapsed_ms = 10000;
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 60s).dust->text, "Dust detection: running\u2026")
      << "no tile left while the capture runs";
  slot.active_scan.reset();
  EXPECT_EQ(scan_card_text(slot, &roll, t0 + 60s).dust->text, "Dust detection: waiting for the last frames\u2026");
}

}  // namespace
}  // namespace ostrel::gui
