// The strip pipeline on the emulated Velket 135: a scan from the stream's
// start to a finished "image.tiff" and infrared files, without hardware.
#include "emulated_roll_scan.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "scan_test_support.h"
#include "scanners/emulated_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace ostrel::pipeline {
namespace {

using StripPipelineScan = ostrel::testing::EmulatedScannerTest;

TEST_F(StripPipelineScan, NegativeCapturesBecomeAFinishedScanFile) {
  ostrel::testing::LogCapture log;
  const auto folder = testing::fresh_dir("strip_pipeline_scan");
  // About 14 captures, 260 columns apart, from the empty gate onto the leader.
  const testing::RollScan scan = testing::scan_emulated_roll(folder, 3'000);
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

// A disk that refuses further bytes (a file-size limit): the writer fails,
// the pipeline stops the scanner's stream and its own thread at once, the
// writer's error reaches the caller. The reduced levels of the whole strips
// do not fit either, so the file stays cleanly unfinalised, and once there
// is room again the recovery keeps the strips already written.
TEST_F(StripPipelineScan, AWriteErrorStopsTheScanAndKeepsTheWrittenStrips) {
  ostrel::testing::TestLibrary library("strip_pipeline_write_error");
  const auto folder = testing::fresh_dir("strip_pipeline_write_error");
  const auto image = folder / "image.tiff";
  auto layout = create_scan_file(image, testing::ROLL_HEIGHT);
  ASSERT_TRUE(layout.ok());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Two strips of eight tiles and their first parents fit, the third does not.
  const rlimit small{(*layout)->data_start + 20 * TILE_BYTES, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  auto counts = std::make_shared<StripCounts>();
  auto writer = start_scan_writer(image, *layout, count_stored_strips(counts, (*layout)->levels[0].tile_rows));
  ASSERT_TRUE(writer.ok());
  auto writer_handle = std::make_shared<ScanWriter>(std::move(writer).value());
  auto handle =
      start_scan_pipeline({}, true, 0, FlatFieldUse::when_held, scan_strip_sink(writer_handle, nullptr, counts));
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  ASSERT_TRUE(start_scan_stream(*handle->session, 0, testing::NEGATIVE_PULSES).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!handle->flags->consumer_lost.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(handle->flags->consumer_lost.load()) << "the failed writer went unnoticed";
  // The pipeline stops the stream itself; the caller only sees it end.
  while (usb::emu::streaming() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(usb::emu::streaming());
  handle->end(false);
  *handle = PipelineHandle();
  auto finished = writer_handle->finish();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(finished.ok()) << "a failed scan must not say it finished";
  EXPECT_NE(finished.error().message.find("File too large"), std::string::npos) << finished.error().message;
  const std::string left = testing::file_bytes(image);
  EXPECT_EQ(testing::u64_at(left, image_width_pos(0)), 0u) << "a final file without its reduced levels";
  EXPECT_EQ(testing::u16_at(left, FINALISING_MARK_POS), 0u);
  auto recovered = recover_unfinalised_scan(image);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  auto file = open_scan_file(image);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const uint64_t width = testing::u64_at(testing::file_bytes(image), image_width_pos(0));
  EXPECT_EQ(width, recovered->width_px);
  EXPECT_GE(width, TILE_SIZE);
  EXPECT_EQ(width % TILE_SIZE, 0u);
  EXPECT_LE(width, 2u * TILE_SIZE);
  const testing::TiffView view = testing::read_with_libtiff(image);
  ASSERT_FALSE(view.levels.empty()) << view.complaints;
  EXPECT_TRUE(view.levels[0].all_tiles_read);
}

}  // namespace
}  // namespace ostrel::pipeline
