// The rotation measurement: its sample rules on made-up pair measurements,
// and whole runs on the emulated scanner's film.
#include "pipeline/control/rotation_measure.h"

#include "calibration_test_support.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "scanners/le_bytes.h"
#include "scanners/session_fixture.h"
#include "scanners/slow_host.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;
using ostrel::testing::bytes_of;

OverlapMeasurement pair(int32_t overlap, double dy, double score) {
  OverlapMeasurement m;
  m.overlap = overlap;
  m.vertical_shift = static_cast<int32_t>(std::lround(dy));
  m.score = score;
  return m;
}

TEST(RotationSamples, GoodPairsOnlyAndTheUpperMedian) {
  RotationSamples s;
  EXPECT_FALSE(s.add(pair(252, 1.0, 0.099), 512, 1.0));  // score too low
  EXPECT_FALSE(s.add(pair(511, 1.0, 0.5), 512, 1.0));    // advance of 1 column
  EXPECT_TRUE(s.add(pair(510, 1.0, 0.1), 512, 1.0));     // advance of 2 columns, score just enough
  ASSERT_EQ(s.good.size(), 1u);
  EXPECT_DOUBLE_EQ(s.good[0], std::atan2(1.0, 2.0));

  // Four samples: the median is the upper middle one, in degrees.
  RotationSamples four;
  for (double dy : {4.0, 1.0, 3.0, 2.0}) ASSERT_TRUE(four.add(pair(252, dy, 0.5), 512, dy));
  const RotationMeasured m = four.median();
  EXPECT_EQ(m.samples, 4u);
  EXPECT_DOUBLE_EQ(m.degrees, std::atan2(3.0, 260.0) * 57.29577951308232);
}

TEST(RotationSamples, LargeShiftsBeyondAThirdMeanTheRangeWasExceeded) {
  RotationSamples s;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.add(pair(252, i < 2 ? 20.0 : 1.0, 0.5), 512, i < 2 ? 20.0 : 1.0));
  EXPECT_EQ(s.large_shifts, 2u);
  EXPECT_FALSE(s.beyond_range());  // 3 × 2 = 6, not more than 6
  ASSERT_TRUE(s.add(pair(252, -19.0, 0.5), 512, -19.0));
  EXPECT_TRUE(s.beyond_range());
}

TEST(RotationSamples, VerticalShiftToAFractionOfARow) {
  // A textured seam and a strip holding its last 252 columns 1.36 rows
  // lower: whole rows read 1, the refinement finds the fraction.
  cv::Mat seam(800, 512, CV_32FC1);
  cv::randu(seam, -1.0f, 1.0f);
  cv::GaussianBlur(seam, seam, cv::Size(0, 0), 2.0);
  cv::Mat lowered;
  const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 1.36);
  cv::warpAffine(seam, lowered, move, seam.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
  cv::Mat strip(800, 512, CV_32FC1, cv::Scalar(0));
  lowered.colRange(260, 512).copyTo(strip.colRange(0, 252));
  auto dy = refine_vertical_shift(seam, strip, 252, 1);
  ASSERT_TRUE(dy.ok()) << dy.error().chain();
  EXPECT_NEAR(*dy, 1.36, 0.02);
  EXPECT_FALSE(refine_vertical_shift(seam, strip, 4, 1).ok());
}

TEST(RotationEject, TimeFromTheCapturesTaken) {
  EXPECT_NEAR(rotation_eject_seconds(200, 4.46f), 9.32, 1e-6);  // 38 steps of 0.25 s
  EXPECT_NEAR(rotation_eject_seconds(0, 4.46f), 0.4, 1e-12);
}

class RotationRun : public ostrel::testing::EmulatedScannerTest {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    library_ = std::make_unique<ostrel::testing::TestLibrary>(ostrel::testing::current_test_name());
    forget_cached_calibration({});
    // Stepped colour captures at a quarter of their real time: quick, and
    // never far ahead of the measurement.
    emu::set_pace(emu::Pace::Scaled(4));
  }
  void TearDown() override { library_.reset(); }

  ScannerTaskEvent run(RotationLimits limits = {}) {
    if (!limits.clock) limits.clock = [clock = std::make_shared<Clock>()] { return (*clock)(); };
    emu::clear_requests();
    auto [tx, rx] = chan::unbounded<ScannerTaskEvent>();
    rotation_measure_thread(
        {}, cancel,
        [this](std::string_view t) {
          {
            std::lock_guard lock(mutex);
            texts.emplace_back(t);
          }
          if (cancel_on && std::string_view(t).starts_with(*cancel_on)) cancel->store(true);
          if (on_text) on_text(t);
        },
        tx, limits);
    auto event = rx.try_recv();
    EXPECT_EQ(event.index(), 0u);
    return event.index() == 0 ? std::get<0>(std::move(event)) : ScannerTaskEvent{};
  }

  // The calibration record the run saved on the scanner, when it saved one
  // that reads.
  static std::optional<Calibration> saved_record() {
    auto bytes = emu::fs_get("calibration.json");
    EXPECT_TRUE(bytes);
    if (!bytes) return std::nullopt;
    auto record = parse_calibration_record(std::string(bytes->begin(), bytes->end()), {});
    EXPECT_TRUE(record.ok()) << record.error();
    if (!record.ok()) return std::nullopt;
    return std::move(record).value();
  }

  // The feed commands sent, in wire units.
  static std::vector<int32_t> feeds() {
    std::vector<int32_t> out;
    for (const auto& r : emu::requests()) {
      if (r.setup.request == scanners::request_feed) out.push_back(static_cast<int32_t>(scanners::le_u32(r.data, 0)));
    }
    return out;
  }

  // The sampling's clock, the one a run gets unless its test gives another:
  // it moves on by `per_read` at every reading and by what a test adds to
  // `ahead`, never with the machine, so that the limits it holds the
  // measurement to are reached by what the scanner sends, not by how slowly
  // a loaded machine or a sanitizer build works through the captures.
  struct Clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::nanoseconds ahead{0};
    std::chrono::nanoseconds per_read{std::chrono::milliseconds(1)};
    std::chrono::steady_clock::time_point operator()() {
      ahead += per_read;
      return start + ahead;
    }
  };

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::string> cancel_on;
  std::function<void(std::string_view)> on_text;
  std::mutex mutex;
  std::vector<std::string> texts;

 private:
  std::unique_ptr<ostrel::testing::TestLibrary> library_;
};

TEST_F(RotationRun, FilmTurnedByAFewTenthsIsMeasuredAndSaved) {
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  emu::set_rotation_deg(0.3);
  ostrel::testing::LogCapture log;
  const ScannerTaskEvent event = run();
  ASSERT_FALSE(event.failure) << event.failure->chain();
  EXPECT_EQ(event.outcome, ScannerTaskOutcome::complete);

  const std::optional<Calibration> record = saved_record();
  ASSERT_TRUE(record && record->rotation);
  EXPECT_NEAR(record->rotation->degrees, 0.3, 0.02);
  EXPECT_EQ(record->rotation->samples, 40u);
  EXPECT_EQ(record->rotation->firmware, "0000000");
  EXPECT_FALSE(record->uniformity);
  EXPECT_EQ(log.matching("rotation: ").size(), 1u);

  // Red, green and blue start at 1000 µs on a scanner that held none.
  EXPECT_EQ(texts.back(), "Calibration complete. Please remove the film.");
  EXPECT_EQ(feeds(), (std::vector<int32_t>{0, -100'000'000, 0}));
  EXPECT_FALSE(emu::streaming());
}

TEST_F(RotationRun, CancelSavesNothingAndStillEjects) {
  cancel_on = "Measuring rotation… 3/";
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  const ScannerTaskEvent event = run();
  ASSERT_FALSE(event.failure) << event.failure->chain();
  EXPECT_EQ(event.outcome, ScannerTaskOutcome::cancelled);
  EXPECT_FALSE(emu::fs_get("calibration.json"));
  EXPECT_EQ(texts.back(), "Cancelled. Please remove the film.");
  EXPECT_EQ(feeds(), (std::vector<int32_t>{0, -100'000'000, 0}));
}

TEST_F(RotationRun, TimeTheHostSpendsOnAPairIsNoSilenceOfTheScanner) {
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  // The first pair takes the host 6 s to measure (a loaded machine) while
  // the next captures wait in the queue.
  auto clock = std::make_shared<Clock>();
  on_text = [clock](std::string_view t) {
    if (t == "Measuring rotation… 1/40 samples") clock->ahead += std::chrono::seconds(6);
  };
  const ScannerTaskEvent event = run(RotationLimits{.captures = 16, .clock = [clock] { return (*clock)(); }});
  ASSERT_FALSE(event.failure) << event.failure->chain();
  EXPECT_EQ(event.outcome, ScannerTaskOutcome::complete);
  EXPECT_TRUE(emu::fs_get("calibration.json"));
}

// A measurement still short of its samples when its time is up fails,
// saying how many it had, and runs the film out.
TEST_F(RotationRun, AMeasurementPastItsTimeFailsWithTheSamplesSoFarAndEjects) {
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  auto clock = std::make_shared<Clock>();
  on_text = [clock](std::string_view t) {
    if (t == "Measuring rotation… 2/40 samples") clock->ahead += std::chrono::seconds(91);
  };
  const ScannerTaskEvent event = run(RotationLimits{.clock = [clock] { return (*clock)(); }});
  ASSERT_TRUE(event.failure);
  EXPECT_EQ(event.failure->chain(),
            "timed out after 90 s with 2 good samples; use film with more texture or contrast. "
            "The film has been ejected, please remove it");
  EXPECT_FALSE(emu::fs_get("calibration.json"));
  EXPECT_EQ(feeds(), (std::vector<int32_t>{0, -100'000'000, 0}));
}

// A host far behind the stream (it takes each capture only once nothing
// more moves, or once the captures waiting pass their bound) holds no more
// than the capture channel's capacity, and the stream that waited for it
// still gives every pair the measurement needs.
TEST_F(RotationRun, AHostFarBehindTheStreamHoldsABoundedQueueAndStillMeasures) {
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  emu::set_rotation_deg(0.3);
  const uint64_t held_at_most =  // and the one the assembler holds
      scanners::capture_channel_holds(scanners::velket_135(), scanners::CaptureKind::colour) + 1;
  uint64_t most_waiting = 0;
  RotationLimits limits;
  limits.after_capture = [&](const scanners::StreamState& state) {
    most_waiting = std::max(most_waiting, ostrel::testing::wait_for_the_stream_to_stand_still(state, held_at_most));
  };
  const ScannerTaskEvent event = run(limits);
  ASSERT_FALSE(event.failure) << event.failure->chain();
  EXPECT_EQ(most_waiting, held_at_most);
  const std::optional<Calibration> record = saved_record();
  ASSERT_TRUE(record && record->rotation);
  EXPECT_NEAR(record->rotation->degrees, 0.3, 0.02);
  EXPECT_EQ(record->rotation->samples, 40u);
}

TEST_F(RotationRun, AScannerThatFallsSilentFailsAfterFiveSecondsOfWaiting) {
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  emu::silence_after(3, 6);  // six colour captures, then nothing
  // Every look at the clock finds it a second on: five looks in one wait.
  auto clock = std::make_shared<Clock>(Clock{.per_read = std::chrono::seconds(1)});
  const ScannerTaskEvent event = run(RotationLimits{.clock = [clock] { return (*clock)(); }});
  ASSERT_TRUE(event.failure);
  EXPECT_EQ(event.failure->chain(), "no frame from the scanner for 5 s. The film has been ejected, please remove it");
  EXPECT_FALSE(emu::fs_get("calibration.json"));
  EXPECT_EQ(feeds(), (std::vector<int32_t>{0, -100'000'000, 0}));
}

TEST_F(RotationRun, NoDetailFailsAfterTheLastCaptureAndEjects) {
  emu::remove_film();  // a bare gate: nothing to lay one capture over the next by
  // 20 captures in place of 200, so that the run ends in seconds.
  const ScannerTaskEvent event = run(RotationLimits{.captures = 20});
  ASSERT_TRUE(event.failure);
  EXPECT_EQ(event.failure->chain(),
            "not enough detail to measure rotation (0 good samples); use film with more texture or contrast. "
            "The film has been ejected, please remove it");
  EXPECT_FALSE(emu::fs_get("calibration.json"));
  EXPECT_EQ(feeds(), (std::vector<int32_t>{0, -100'000'000, 0}));
  // (20 × 4.46 + 40) / 100 = 1.292 s of running the film out, in 6 steps.
  std::vector<std::string> steps;
  for (const std::string& t : texts) {
    if (t.starts_with("Ejecting film… ")) steps.push_back(t);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Ejecting film… 1 s", "Ejecting film… 1 s", "Ejecting film… 1 s",
                                             "Ejecting film… 1 s", "Ejecting film… 0 s", "Ejecting film… 0 s"}));
}

}  // namespace
}  // namespace ostrel::pipeline
