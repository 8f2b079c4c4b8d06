// The strip pipeline on the emulated Velket 135: a scan from the stream's
// start to a finished "image.tiff" and infrared files, without hardware.
#include "emulated_roll_scan.h"
#include "scan_test_support.h"
#include "scanners/emulated_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ostrel::pipeline {
namespace {

using StripPipelineScan = ostrel::testing::EmulatedScannerTest;

TEST_F(StripPipelineScan, NegativeCapturesBecomeAFinishedScanFile) {
  ostrel::testing::LogCapture log;
  const auto folder = testing::fresh_dir("strip_pipeline_scan");
  // About 14 captures, 260 columns apart, from the empty gate onto the leader.
  const testing::RollScan scan = testing::scan_emulated_roll(folder, 3'000, std::chrono::seconds(60));
  ASSERT_EQ(scan.failure, "");
  EXPECT_EQ(log.matching("uniformity: this scanner has no flat field; scanning WITHOUT uniformity correction").size(),
            1u);

  // Every capture the pipeline took adds the 260 columns of its step, less
  // the 60 a capture placed at the model's 312-column overlap loses while the
  // stitcher has nothing better to go on; the last strip may be partial.
  ASSERT_GE(scan.captures, 12u);
  const uint64_t most = (512 + (scan.captures - 1) * 260 + 511) / 512;
  const uint64_t least = (512 + (scan.captures - 1) * 200) / 512;
  EXPECT_LE(scan.strips, most);
  EXPECT_GE(scan.strips, least);

  const testing::TiffView view = testing::read_with_libtiff(folder / "image.tiff");
  ASSERT_EQ(view.levels.size(), SCAN_LEVELS) << view.complaints;
  EXPECT_EQ(view.levels[0].width, scan.strips * TILE_SIZE);
  EXPECT_EQ(view.levels[0].length, testing::ROLL_HEIGHT);
  EXPECT_TRUE(view.levels[0].all_tiles_read);
  EXPECT_EQ(view.complaints, "");
  const std::string tiffinfo = "tiffinfo '" + (folder / "image.tiff").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(tiffinfo.c_str()), 0);

  // The infrared channel went its own way into the dust map and its summary.
  EXPECT_TRUE(std::filesystem::exists(folder / "heatmap_ir.raw"));
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw.part"));
  const std::string summary = testing::file_bytes(folder / "ir.json");
  EXPECT_NE(summary.find(fmt::format("\"width\": {}", scan.strips * TILE_SIZE)), std::string::npos) << summary;
  EXPECT_FALSE(usb::emu::streaming()) << "the scan's end stops the stream";
}

}  // namespace
}  // namespace ostrel::pipeline
