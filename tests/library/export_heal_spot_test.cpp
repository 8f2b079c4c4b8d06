// A heal spot the user switched off is kept in the roll's record but never
// reaches an exported file, whoever hands the spots to the exporter.
#include "library/exporter.h"

#include "library/exporter_image.h"
#include "pipeline/scan_file/scan_file.h"
#include "shared_test_roll.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// One frame of 640 × 384 between film base.
const ostrel::testing::TestRoll& one_frame() {
  ostrel::testing::TestRollOptions options;
  options.name = "export-heal-spot";
  options.height = 384;
  options.frame_count = 1;
  options.frame_width = 640;
  options.gap = 64;
  options.leader = 96;
  return ostrel::testing::shared_test_roll(options);
}

// The frame exported at full size as a 16-bit PNG with these spots, read
// back from the written file.
cv::Mat exported_with(const std::string& name, std::vector<Spot> spots) {
  const auto& roll = one_frame();
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "export-heal-spot" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto [progress_tx, progress_rx] = chan::unbounded<ExportEvent>();
  auto [outcome_tx, outcome_rx] = chan::unbounded<ExportOutcome>();
  ExportJob job;
  auto scan = pipeline::open_scan_file(roll.folder / "image.tiff");
  EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error().message);
  if (scan.ok()) job.scan_file = scan.value();
  const auto& f = roll.frames.at(0);
  job.frames.push_back({.center_x = (f.x_start + f.x_end) / 2.0f, .x_start = f.x_start, .x_end = f.x_end});
  job.params.emplace_back();
  job.numbers.push_back(1);
  job.heal_spots.push_back(std::move(spots));
  job.frame_width = 640;
  job.roll_width = roll.width;
  job.folder = folder;
  job.format = ExportFormat::png;
  job.progress = std::move(progress_tx);
  job.outcome = std::move(outcome_tx);
  run_export_job(std::move(job));
  const auto outcome = outcome_rx.recv();
  EXPECT_TRUE(outcome && outcome->count == 1u) << (outcome ? outcome->error : "no outcome");
  return cv::imread((folder / "1.png").native(), cv::IMREAD_UNCHANGED);
}

struct Disc {
  float x, y, r;  // in pixels of the exported image
  bool holds(int px, int py) const {
    const float dx = static_cast<float>(px) + 0.5f - x, dy = static_cast<float>(py) + 0.5f - y;
    return dx * dx + dy * dy <= r * r;
  }
};

TEST(ExportHealSpots, ASpotSwitchedOffChangesNoPixel) {
  const auto& frame = one_frame().frames.at(0);
  const uint32_t x0 = frame_first_column((frame.x_start + frame.x_end) / 2.0f, 640.0f, 1.0f);
  // Two spots on the frame's busy part, far apart, one of them off.
  const Disc on{160, 120, 10}, off{470, 250, 10};
  const Spot spot_on{.x = static_cast<float>(x0) + on.x, .y = on.y, .r = on.r, .seq = 1};
  const Spot spot_off{.x = static_cast<float>(x0) + off.x, .y = off.y, .r = off.r, .seq = 2, .off = true};

  const cv::Mat plain = exported_with("none", {});
  const cv::Mat both = exported_with("one-on-one-off", {spot_on, spot_off});
  const cv::Mat only_on = exported_with("only-the-one-on", {spot_on});
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.type(), CV_16UC3);
  ASSERT_EQ(plain.size(), both.size());
  ASSERT_EQ(plain.size(), only_on.size());

  // Against the frame with no spot, the pixels differ inside the spot that
  // is on (with a pixel's slack at its rim) and nowhere else.
  const Disc on_rim{on.x, on.y, on.r + 1.5f};
  int healed = 0, off_changed = 0, elsewhere = 0;
  for (int y = 0; y < plain.rows; ++y) {
    for (int x = 0; x < plain.cols; ++x) {
      if (plain.at<cv::Vec3w>(y, x) == both.at<cv::Vec3w>(y, x)) continue;
      if (on_rim.holds(x, y)) ++healed;
      else if (off.holds(x, y)) ++off_changed;
      else ++elsewhere;
    }
  }
  EXPECT_GT(healed, 50) << "the spot that is on was not healed";
  EXPECT_EQ(off_changed, 0) << "the spot that is off was healed";
  EXPECT_EQ(elsewhere, 0) << "pixels away from both spots changed";
  // The spot that is off makes no difference at all.
  EXPECT_EQ(cv::norm(both, only_on, cv::NORM_INF), 0.0) << "the export with the spot off differs from one without it";
}

}  // namespace
}  // namespace ostrel::library
