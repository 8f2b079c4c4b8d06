// Frame re-detection of a growing roll: when one may start, and how a
// result is merged into the roll's frame list.
#include "gui/roll/frame_redetection.h"
#include "gui/roll/detection_result.h"
#include "gui/scan/run/scan_redetection.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrel::gui {
namespace {

// Checks when a growing roll may start another frame detection and what a finished one does to its
// frame list. The detection runs on its own thread, and its result waits until take_result
// collects it on the test's thread. The state they share sits in the RollSession: detection_job is
// filled from the start until the result is taken, frame_detection_running is set while the thread
// is busy, and last_detection_frontier remembers the length at the last start. A started detection
// must therefore be taken before another can begin. The merge is tested without a thread, from
// results written by hand.
constexpr float pitch = 5760.0f;

RollSession written_roll(const std::filesystem::path& folder) {
  RollSession roll;
  roll.folder = folder;
  roll.frame_length_px = pitch;
  // One small tile is enough of a file here; the tests store the roll's length by hand instead of
  // deriving it from the tiles.
  roll.scan =
      testing::write_uniform_tiles(folder / "image.tiff", 512, {testing::UniformTile{0, 0, 0, {100, 100, 100}}});
  return roll;
}

// Takes the result of the detection under way (the thread is waited for
// through its busy flag, not a time).
// Takes the result, then waits for the thread's busy flag, which it drops
// just after sending.
void take_result(RollSession& roll) {
  // Polls up to 4000 times, 5 ms apart, so it gives up after about 20 seconds. Running out of
  // tries reports nothing here; the callers' checks of detection_job show it.
  for (int i = 0; i < 4000 && !take_detection_result(roll, RepaintHandle()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 4000 && roll.frame_detection_running->load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(FrameRedetection, StartsOnlyWhenTheRollAllowsIt) {
  ostrel::testing::TempHome home("frame_redetection_gating");
  struct Case {
    const char* name;
    uint32_t frontier;
    int32_t last_start;
    bool force;
    bool pending;
    bool busy;
    bool compacted;
    bool started;
  };
  // Growth counts from the last start: 8192 + 11519 is one short of two pitches (2 × 5760 = 11520)
  // and 8192 + 11520 just reaches them. Force waives the growth, but not the other four
  // conditions.
  const uint32_t base = 8192;
  // name, frontier, last start, force, pending, busy, compacted, started
  const Case cases[] = {
      {"the first detection", base, 0, false, false, false, false, true},
      {"nothing written", 0, 0, true, false, false, false, false},
      {"one pending", base, 0, true, true, false, false, false},
      {"the roll is busy", base, 0, true, false, true, false, false},
      {"the file is compacted", base, 0, true, false, false, true, false},
      {"grown by less than two pitches", base + 11519, base, false, false, false, false, false},
      {"grown by two pitches", base + 11520, base, false, false, false, false, true},
      {"forced without growth", base, base, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    RollSession roll = written_roll(home.path());
    roll.roll_length->store(c.frontier);
    roll.last_detection_frontier = c.last_start;
    // An empty job stands in for a pending detection. No thread is behind it, nor behind the busy
    // flag set below, so a refused case must not call take_result: it would wait out its full
    // time.
    if (c.pending) roll.detection_job.emplace();
    roll.frame_detection_running->store(c.busy);
    roll.session.scan.compacted = c.compacted;
    // Noted before the call, or the job put in by hand would count as a newly started one.
    const bool had_job = roll.detection_job.has_value();
    start_frame_redetection(roll, RepaintHandle(), c.force);
    EXPECT_EQ(roll.detection_job.has_value() && !had_job, c.started) << c.name;
    if (c.started) {
      EXPECT_EQ(roll.last_detection_frontier, static_cast<int32_t>(c.frontier)) << c.name;
      // Collected before the roll goes out of scope and the next case writes the image file again.
      take_result(roll);
      EXPECT_FALSE(roll.detection_job) << c.name << ": the slot is free again";
      EXPECT_FALSE(roll.frame_detection_running->load()) << c.name;
    } else {
      // A refused start leaves the mark alone, so growth goes on adding up from the last real
      // start.
      EXPECT_EQ(roll.last_detection_frontier, c.last_start) << c.name;
    }
  }
}

TEST(FrameRedetection, AStoppedScanGetsOneDetectionForTheStopAndOneFinal) {
  ostrel::testing::TempHome home("frame_redetection_stop");
  RollSession roll = written_roll(home.path());
  roll.roll_length->store(8192);
  // Equal to the roll's length, so growth is zero throughout this test and each start below has
  // another cause.
  roll.last_detection_frontier = 8192;
  ScanSlot slot;
  slot.active_scan.emplace();
  keep_scan_frames_detected(slot, roll, RepaintHandle());
  EXPECT_FALSE(roll.detection_job) << "no growth while running";

  slot.active_scan.reset();
  slot.redetect_requested->store(true);
  keep_scan_frames_detected(slot, roll, RepaintHandle());
  EXPECT_TRUE(roll.detection_job) << "forced for the stop";
  EXPECT_FALSE(slot.redetect_requested->load());
  // Set while the stop's detection has not been taken yet. The call below must leave it set, or
  // the final detection would be lost.
  roll.final_detection_due = true;
  keep_scan_frames_detected(slot, roll, RepaintHandle());
  EXPECT_TRUE(roll.final_detection_due) << "the final one waits for the running one";
  take_result(roll);
  keep_scan_frames_detected(slot, roll, RepaintHandle());
  EXPECT_FALSE(roll.final_detection_due);
  EXPECT_TRUE(roll.final_detection_started);
  EXPECT_TRUE(roll.detection_job);
  take_result(roll);
  keep_scan_frames_detected(slot, roll, RepaintHandle());
  EXPECT_FALSE(roll.detection_job) << "nothing more once both ran";
}

TEST(FrameRedetection, AResultKeepsHandPlacedFramesAndNumbers) {
  ostrel::testing::TempHome home("frame_redetection_result");
  RollSession roll;
  roll.folder = home.path();
  roll.frame_length_px = pitch;
  // Each span gives centre, start, end, number and whether it was placed by hand: 9000 ± 2880 is
  // 6120 to 11880, one pitch wide.
  roll.frames = {{3000, 120, 5880, 1, true}, {9000, 6120, 11880, 2, false}, {40000, 37120, 42880, 4, false}};
  roll.next_frame_number = 5;
  pipeline::FrameDetectResult found;
  found.frontier = 30000;  // the settled part ends at 30000 - (2000 + 2880 + 11520) = 13600
  // The first two lie near frames that are kept, so they add nothing. The third lies past 13600
  // and is new. The old frame at 40000 is past it too and was not found again, so it goes, and its
  // number 4 is not reused.
  found.frames = {{3100, 220, 5980, 0, false}, {9200, 6320, 12080, 0, false}, {15000, 12120, 17880, 0, false}};
  apply_detection_result(roll, found, RepaintHandle());
  ASSERT_EQ(roll.frames.size(), 3u);
  EXPECT_EQ(roll.frames[0], (pipeline::FrameSpan{3000, 120, 5880, 1, true})) << "placed by hand: kept as it was";
  EXPECT_EQ(roll.frames[1], (pipeline::FrameSpan{9000, 6120, 11880, 2, false})) << "settled: kept with its number";
  EXPECT_EQ(roll.frames[2], (pipeline::FrameSpan{15000, 12120, 17880, 5, false})) << "new: the next number";
  EXPECT_EQ(roll.next_frame_number, 6u);
  EXPECT_EQ(roll.detected_frontier, 30000u);
  EXPECT_TRUE(roll.frames_changed);

  // After an aspect change everything found replaces the list; a found
  // frame near an old one takes its number.
  roll.redetect_replace = true;
  // Its centre is 300 from the old hand-placed frame at 3000, so it takes number 1, but not that
  // frame's fixed mark.
  found.frames = {{3300, 420, 6180, 0, false}};
  apply_detection_result(roll, found, RepaintHandle());
  ASSERT_EQ(roll.frames.size(), 1u);
  EXPECT_EQ(roll.frames[0].number, 1u);
  EXPECT_FALSE(roll.frames[0].fixed);
  EXPECT_FALSE(roll.redetect_replace);
}

}  // namespace
}  // namespace ostrel::gui
