// What a roll does with a frame detection's answer: the automatic aspect,
// settled once; the merge of a scan's growing tail; the detector's errors;
// deleted frames staying deleted; a replacement keeping the frames placed
// by hand.
#include "gui/roll/detection_result.h"
#include "gui/roll/frame_window_steps.h"

#include "roll_model/colour_method.h"
#include "support/frame_spans.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "test_roll.h"
#include "written_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::gui {
namespace {

using ostrel::testing::centres;
using ostrel::testing::span;
using pipeline::FrameSpan;

class DetectionResultRoll : public ::testing::Test {
 protected:
  DetectionResultRoll() : home_("detection_result_" + ostrel::testing::current_test_name()) {
    roll_.folder = home_.path();
    roll_.frame_length_px = 3600;
  }
  // A scan file `height` rows high; the roll's frame length follows its
  // aspect.
  void with_scan(uint32_t height) {
    roll_.scan = testing::write_uniform_tiles(home_.path() / "image.tiff", height, {});
  }
  void apply(std::vector<FrameSpan> frames, uint32_t frontier, bool auto_found = false, float length = 0) {
    pipeline::FrameDetectResult r;
    r.frames = std::move(frames);
    r.frontier = frontier;
    r.auto_aspect_found = auto_found;
    r.auto_frame_length = length;
    apply_detection_result(roll_, r, RepaintHandle());
  }
  ostrel::testing::TempHome home_;
  RollSession roll_;
};

TEST_F(DetectionResultRoll, TheAutomaticAspectIsSettledOnce) {
  with_scan(4000);
  roll_.aspect_auto = true;
  roll_.aspect_auto_settled = false;
  roll_.aspect_w = 3;
  roll_.aspect_h = 2;
  roll_.frame_length_px = 6000;
  roll_.frames = {span(5000, 6000, 1)};
  apply({span(20000, 3000)}, 40000, true, 3000);
  EXPECT_TRUE(roll_.aspect_auto_settled);
  EXPECT_EQ(roll_.aspect_w, 3u);
  EXPECT_EQ(roll_.aspect_h, 4u) << "3000 on 4000 rows is a half frame";
  EXPECT_EQ(roll_.frame_length_px, 3000.0f);
  EXPECT_TRUE(roll_.redetect_replace) << "the next detection replaces the list";
  EXPECT_EQ(centres(roll_.frames), std::vector<float>{5000}) << "this detection was discarded";

  // Settled: a later detection's length changes nothing.
  apply({span(4000, 3000)}, 40000, true, 10833);
  EXPECT_EQ(roll_.aspect_w, 3u);
  EXPECT_EQ(roll_.aspect_h, 4u);
  EXPECT_EQ(centres(roll_.frames), std::vector<float>{4000}) << "replaced as asked";
  EXPECT_FALSE(roll_.redetect_replace);
}

// A newly scanned roll on an automatic aspect must still be free to settle
// it; one whose frames were found before had its aspect chosen and stored.
TEST_F(DetectionResultRoll, AnOpenedRollIsUnsettledOnlyWhenAutomaticAndWithoutFrames) {
  struct Case {
    bool aspect_auto;
    bool has_frames;
    bool settled;
  };
  for (const Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    SessionJson session;
    session.aspect_auto = c.aspect_auto;
    session.aspect.ratio_w = 3;
    session.aspect.ratio_h = 2;
    if (c.has_frames) session.frames.resize(1);
    const RollSession roll =
        new_roll_session(7, home_.path(), testing::write_uniform_tiles(home_.path() / "image.tiff", 4000, {}),
                         std::move(session), NewRollDefaults{}, Clock{});
    EXPECT_EQ(roll.aspect_auto_settled, c.settled) << c.aspect_auto << " " << c.has_frames;
  }
}

TEST_F(DetectionResultRoll, AnAutomaticLengthMatchingTheRollsAspectGoesOnToTheFrames) {
  with_scan(4000);
  roll_.aspect_auto = true;
  roll_.aspect_auto_settled = false;
  roll_.aspect_w = 65;
  roll_.aspect_h = 24;
  roll_.frame_length_px = 10833;
  apply({span(8000, 10833)}, 40000, true, 10833);
  EXPECT_TRUE(roll_.aspect_auto_settled);
  EXPECT_EQ(centres(roll_.frames), std::vector<float>{8000});
}

TEST_F(DetectionResultRoll, AnErrorIsShownUntilTheNextSuccessAndKeepsTheFrames) {
  roll_.frames = {span(5000, 3600, 1), span(9000, 3600, 2)};
  roll_.next_frame_number = 3;
  apply_detection_result(roll_, fail("the scan file could not be read"), RepaintHandle());
  EXPECT_EQ(roll_.redetect_error, "the scan file could not be read");
  EXPECT_EQ(centres(roll_.frames), (std::vector<float>{5000, 9000}));
  apply({span(20000, 3600)}, 40000);
  EXPECT_FALSE(roll_.redetect_error);
  EXPECT_EQ(centres(roll_.frames), (std::vector<float>{5000, 9000, 20000}));
  EXPECT_EQ(roll_.last_detection_frontier, 40000);
}

TEST_F(DetectionResultRoll, DeletedFramesStayDeleted) {
  roll_.frame_length_px = 5760;
  roll_.session.deleted_frames = {20000};
  roll_.redetect_replace = true;
  apply({span(17121, 5760), span(22880, 5760)}, 60000);
  EXPECT_EQ(centres(roll_.frames), std::vector<float>{22880}) << "2879 away is dropped, 2880 kept";
}

// A roll converted frame by frame (every frame selected, then Legacy) and
// found again at half the frame length, then at the full length again:
// each new frame keeps the conversion of the film it lies on, in the roll
// and in the written record; a frame on film no old frame covered takes
// the roll's own.
TEST_F(DetectionResultRoll, FramesFoundAgainAtAnotherLengthKeepTheirConversion) {
  with_scan(4000);
  roll_.frame_length_px = 6000;
  roll_.roll_method = ColourMethod::levels;
  roll_.frames = {span(4000, 6000, 1), span(10000, 6000, 2), span(16000, 6000, 3)};
  roll_.next_frame_number = 4;
  roll_.frame_methods = {{1, ColourMethod::legacy}, {2, ColourMethod::legacy}};
  ASSERT_TRUE(apply_frame_aspect_ratio(roll_, 3, 4).ok());
  ASSERT_EQ(roll_.frame_length_px, 3000.0f);
  apply({span(2500, 3000), span(5500, 3000), span(8500, 3000), span(11500, 3000), span(14500, 3000), span(17500, 3000),
         span(30000, 3000)},
        40000);
  const auto methods_written = [&] {
    std::vector<ColourMethod> methods;
    for (const FrameSnap& f : testing::written_session(home_.path()).frames)
      methods.push_back(f.method.value_or(ColourMethod::levels));
    return methods;
  };
  using enum ColourMethod;
  ASSERT_EQ(roll_.frames.size(), 7u);
  EXPECT_EQ(methods_written(), (std::vector<ColourMethod>{legacy, legacy, legacy, legacy, levels, levels, levels}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(frame_method(roll_, roll_.frames[i].number), legacy) << "half frame " << i;

  // Back at the full length the frames take the half frames' numbers.
  ASSERT_TRUE(apply_frame_aspect_ratio(roll_, 3, 2).ok());
  apply({span(4000, 6000), span(10000, 6000), span(16000, 6000)}, 40000);
  EXPECT_EQ(methods_written(), (std::vector<ColourMethod>{legacy, legacy, levels}));
}

TEST_F(DetectionResultRoll, AnEmptyMergeKeepsTheFixedFramesAndSaysSo) {
  ostrel::testing::LogCapture log;
  roll_.frames = {span(45000, 3600, 1, true), span(46000, 3600, 2)};
  roll_.selected = {1, 2};
  roll_.opened_frame = 2;
  apply({}, 50000);
  EXPECT_EQ(centres(roll_.frames), std::vector<float>{45000});
  EXPECT_EQ(roll_.selected, std::set<uint32_t>{1}) << "a frame that went is no longer selected";
  EXPECT_FALSE(roll_.opened_frame) << "and is closed";
  EXPECT_EQ(log.matching("the detection found no frames; kept 1 frame placed by hand or settled").size(), 1u);
}

TEST_F(DetectionResultRoll, TheFinalDetectionReplacesAllButTheFixedFrames) {
  roll_.frame_length_px = 5760;
  roll_.frames = {span(10000, 5760, 1, true), span(16000, 5760, 2), span(40000, 5760, 3)};
  roll_.next_frame_number = 4;
  roll_.frame_methods[1] = ColourMethod::legacy;
  roll_.redetect_keep_fixed = true;
  apply({span(10300, 5760), span(16500, 5760), span(22000, 5760)}, 60000);
  EXPECT_EQ(centres(roll_.frames), (std::vector<float>{10000, 16500, 22000}));
  std::vector<uint32_t> numbers;
  for (const FrameSpan& f : roll_.frames) numbers.push_back(f.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_FALSE(roll_.redetect_keep_fixed);
  EXPECT_TRUE(roll_.frames_changed);
  EXPECT_TRUE(roll_.analysis_stale) << "a frame converts by the Legacy method";
}

TEST_F(DetectionResultRoll, AJobWhoseSenderWentAwayCountsAsRunning) {
  auto [tx, rx] = chan::unbounded<DetectionResult>();
  roll_.detection_job = std::move(rx);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(take_detection_result(roll_, RepaintHandle()));
  EXPECT_TRUE(roll_.detection_job) << "still counted as running";
}

// A detection still under way was started for the old aspect's frame
// length; its frames must not become the roll's once the aspect changed.
TEST_F(DetectionResultRoll, AnAspectChangeDropsTheDetectionStillUnderWay) {
  with_scan(4000);
  roll_.aspect_w = 3;
  roll_.aspect_h = 2;
  roll_.frame_length_px = 6000;
  roll_.frames = {span(5000, 6000, 1), span(11000, 6000, 2)};
  roll_.next_frame_number = 3;
  auto [tx, rx] = chan::unbounded<DetectionResult>();
  roll_.detection_job = std::move(rx);
  roll_.frame_detection_running->store(true);  // its thread still runs
  ASSERT_TRUE(apply_frame_aspect_ratio(roll_, 3, 4).ok());
  EXPECT_EQ(roll_.frame_length_px, 3000.0f);
  EXPECT_FALSE(roll_.detection_job) << "the old aspect's detection is no longer awaited";

  pipeline::FrameDetectResult old;
  old.frames = {span(20000, 6000), span(26000, 6000)};
  old.frontier = 40000;
  (void)tx.send(DetectionResult(std::move(old)));
  take_detection_result(roll_, RepaintHandle());
  EXPECT_EQ(centres(roll_.frames), (std::vector<float>{5000, 11000})) << "frames found at 3:2 were not taken";
  EXPECT_TRUE(roll_.redetect_replace) << "the detection at 3:4 is still due";
}

}  // namespace
}  // namespace ostrel::gui
