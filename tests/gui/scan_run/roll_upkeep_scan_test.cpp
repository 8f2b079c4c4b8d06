// A scan of the emulated roll from the window, as the roll's upkeep keeps
// its frames: the growing tail merges into the list, the settled frames
// keep their numbers, and the end of the scan starts the final detection,
// which keeps a frame placed by hand.
#include "gui/roll/frame_window_steps.h"
#include "records/session.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

class RollUpkeepScan : public testing::ScanRunFixture {};

TEST_F(RollUpkeepScan, TheTailMergesAndTheFinalDetectionKeepsFixedFrames) {
  HeadlessUi ui;
  AppState& s = ui.state();
  s.scan_pane.auto_stop = false;
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  const auto roll = [&s]() -> RollSession& { return s.rolls.back(); };

  ASSERT_TRUE(frames_until(
      ui, [&] { return roll().frames.size() >= 3; }, std::chrono::seconds(200)))
      << "frames are found while the roll grows";
  // The first frame lies far behind the detector's frontier: later merges
  // keep it where it is, with its number.
  const pipeline::FrameSpan first = roll().frames.front();
  const uint32_t width = roll().roll_length->load();
  ASSERT_TRUE(frames_until(
      ui, [&] { return roll().roll_length->load() > width + 3 * static_cast<uint32_t>(roll().frame_length_px); },
      std::chrono::seconds(200)));
  ASSERT_TRUE(frames_until(
      ui, [&] { return roll().detected_frontier > width; }, std::chrono::seconds(200)))
      << "a later detection was merged";
  const auto same_number = [&](const pipeline::FrameSpan& f) { return f.number == first.number; };
  const auto kept = std::find_if(roll().frames.begin(), roll().frames.end(), same_number);
  ASSERT_NE(kept, roll().frames.end());
  EXPECT_EQ(kept->center_x, first.center_x) << "a settled frame stays as it was";

  // A frame placed by hand: its window moves one step and it is fixed.
  roll().selected = {roll().frames[1].number};
  ASSERT_TRUE(shift_frame_window(roll(), 1, 0, false).ok());
  const pipeline::FrameSpan placed = roll().frames[1];
  ASSERT_TRUE(placed.fixed);

  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(
      ui, [&] { return s.running.scans[0].finished_at.has_value(); }, std::chrono::seconds(200)));
  EXPECT_TRUE(roll().final_detection_started);
  ASSERT_TRUE(frames_until(
      ui, [&] { return !roll().detection_job && !roll().redetect_keep_fixed; }, std::chrono::seconds(60)))
      << "the final detection's result was taken";
  const auto still = std::find_if(roll().frames.begin(), roll().frames.end(),
                                  [&](const pipeline::FrameSpan& f) { return f.number == placed.number; });
  ASSERT_NE(still, roll().frames.end()) << "the frame placed by hand is kept";
  EXPECT_EQ(*still, placed) << "unchanged, window and all";
  const std::optional<SessionJson> written = load_session_json(s.running.scans[0].roll_folder);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->frames.size(), roll().frames.size());
}

}  // namespace
}  // namespace ostrel::gui
