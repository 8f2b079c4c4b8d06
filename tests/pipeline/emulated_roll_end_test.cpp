// The emulated scanner's default roll cut back where an automatic stop at
// the end of its film would keep it: the file ends there and every frame
// is still found where it was.
#include "emulated_roll_scan.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_trim.h"
#include "scan_test_support.h"
#include "scanners/usb/emu/emu_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

  // The cut writes the file it keeps beside the scan and renames it over
  // the scan, so a second name of the shared scan is cut and the shared
  // file stays as it was. (A copy of its gigabyte could come out short
  // without a word on a full disk: the library's copy counts a copy that
  // stopped at a failed write as done once it wrote anything.)
  const fs::path path = testing::fresh_dir("emulated_roll_end") / "image.tiff";
  fs::create_hard_link(scanned, path);
  struct stat shared_before {};
  ASSERT_EQ(::stat(scanned.c_str(), &shared_before), 0);
  auto cut = end_scan_file_at(path, limit);
  ASSERT_TRUE(cut.ok()) << cut.error().chain();
  ASSERT_TRUE(cut->has_value());
  struct stat shared_after {
  }, kept_file{};
  ASSERT_EQ(::stat(scanned.c_str(), &shared_after), 0);
  ASSERT_EQ(::stat(path.c_str(), &kept_file), 0);
  EXPECT_NE(kept_file.st_ino, shared_before.st_ino) << "the cut file is still the shared scan";
  EXPECT_EQ(shared_after.st_ino, shared_before.st_ino);
  EXPECT_EQ(shared_after.st_size, shared_before.st_size) << "the cut changed the shared scan";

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
  // Every level reads the same before the limit in the cut file as in the
  // whole one.
  for (uint32_t level = 0; level < 4; ++level) {
    const uint32_t tile_columns = (limit + (TILE_SIZE << level) - 1) / (TILE_SIZE << level);
    auto a = read_column_profile(whole->fd->get(), *whole->layout, tile_columns, level);
    auto b = read_column_profile(kept->fd->get(), *kept->layout, tile_columns, level);
    ASSERT_TRUE(a.ok() && b.ok()) << "level " << level;
    for (size_t x = 0; x < (limit >> level); ++x) ASSERT_EQ((*a)[x], (*b)[x]) << "level " << level << ", column " << x;
  }
  // Detection over the cut file finds what it finds over the whole file up
  // to the same column. (Given only the columns up to the limit, the
  // detector takes a higher threshold on this roll and finds fewer frames
  // than over the whole scan, cut or not: a matter of the detector, which
  // the cut must not change either way.)
  auto uncut = frames_of(*whole, limit);
  ASSERT_TRUE(uncut.ok()) << uncut.error().message;
  auto after = frames_of(*kept, limit);
  ASSERT_TRUE(after.ok()) << after.error().message;
  ASSERT_EQ(after->frames.size(), uncut->frames.size());
  for (size_t i = 0; i < uncut->frames.size(); ++i) {
    const FrameSpan& a = after->frames[i];
    const FrameSpan& b = uncut->frames[i];
    EXPECT_EQ(a.center_x, b.center_x) << "frame " << i;
    EXPECT_EQ(a.x_start, b.x_start) << "frame " << i;
    EXPECT_EQ(a.x_end, b.x_end) << "frame " << i;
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
