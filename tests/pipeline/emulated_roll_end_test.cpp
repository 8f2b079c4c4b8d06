// The emulated scanner's default roll cut back where an automatic stop at
// the end of its film would keep it: the file ends there and every frame
// is still found where it was.
#include "emulated_roll_scan.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_trim.h"
#include "scan_test_support.h"
#include "scanners/usb/emu/emu_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;

Result<FrameDetectResult> frames_of(const ScanFile& scan, uint32_t frontier) {
  FrameDetectJob job;
  job.scan = scan;
  job.frontier = frontier;
  job.frame_length = static_cast<float>(usb::emu::film_frame_columns);
  job.gaps = GapKind::clear;
  return detect_frames(job);
}

TEST(EmulatedRollEnd, TheRollCutAtTheAutomaticStopKeepsEveryFrame) {
  const testing::RollScan roll = testing::shared_default_roll_scan();
  ASSERT_EQ(roll.failure, "") << "the roll was not scanned";
  const fs::path scanned = roll.folder / "image.tiff";
  const uint32_t written = static_cast<uint32_t>(roll.strips * TILE_SIZE);
  auto whole = open_scan_file(scanned);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  auto before = frames_of(*whole, written);
  ASSERT_TRUE(before.ok()) << before.error().message;
  ASSERT_EQ(before->frames.size(), usb::emu::FilmSpec{}.frames);

  // The automatic stop keeps 1,024 columns past the tile after the last frame.
  const uint32_t last_end = before->frames.back().x_end;
  const uint32_t limit = (last_end + 511) / 512 * 512 + 1024;
  ASSERT_LT(limit, written) << "the scan ran on past its film";

  const fs::path path = testing::fresh_dir("emulated_roll_end") / "image.tiff";
  fs::copy_file(scanned, path);
  auto cut = end_scan_file_at(path, limit);
  ASSERT_TRUE(cut.ok()) << cut.error().message;
  ASSERT_TRUE(cut->has_value());

  // The file holds the tiles of the columns before the limit, at every
  // level, and nothing after them.
  const auto layout = scan_file_layout(testing::ROLL_HEIGHT);
  uint64_t tiles = 0;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t wide = uint64_t{512} << j;
    tiles += (limit + wide - 1) / wide * layout->levels[j].tile_rows;
  }
  const uint64_t bytes = fs::file_size(path);
  EXPECT_EQ(bytes, layout->data_start + tiles * TILE_BYTES);
  EXPECT_LT(bytes, fs::file_size(scanned));

  auto kept = open_scan_file(path);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  auto after = frames_of(*kept, limit);
  ASSERT_TRUE(after.ok()) << after.error().message;
  // Detection finds each frame within 8 columns of where the film has it
  // (EmulatedRoll), from the whole roll it is given; the roll is shorter
  // now, so the two findings may lie up to 16 columns apart.
  ASSERT_EQ(after->frames.size(), before->frames.size());
  for (size_t i = 0; i < before->frames.size(); ++i) {
    const FrameSpan& a = after->frames[i];
    const FrameSpan& b = before->frames[i];
    EXPECT_NEAR(a.center_x, b.center_x, 16.0) << "frame " << i;
    EXPECT_NEAR(static_cast<double>(a.x_start), static_cast<double>(b.x_start), 16.0) << "frame " << i;
    EXPECT_NEAR(static_cast<double>(a.x_end), static_cast<double>(b.x_end), 16.0) << "frame " << i;
  }
  EXPECT_LE(after->frames.back().x_end, limit);

  // For the record of what a roll takes on disk.
  const uint64_t infrared = fs::file_size(roll.folder / "ir.raw");
  std::printf("scanned %u columns: image.tiff %llu bytes, ir.raw %llu bytes (%llu a column); cut at %u: %llu bytes\n",
              written, static_cast<unsigned long long>(fs::file_size(scanned)),
              static_cast<unsigned long long>(infrared), static_cast<unsigned long long>(infrared / written), limit,
              static_cast<unsigned long long>(bytes));
}

}  // namespace
}  // namespace ostrel::pipeline
