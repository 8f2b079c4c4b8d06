// A scan stopped where the film ran out: the writer's finished file keeps no
// tile wholly past the column it was told to end at.
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_trim.h"
#include "pipeline/scan_file/scan_writer.h"

#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::fresh_dir;

constexpr uint32_t H = 1000;      // two tile rows at level 0, one above
constexpr uint32_t STRIPS = 12;   // 6,144 columns written

// Writes the pattern roll through the writer's thread, as a scan does, with
// `end_at` handed over before the end (0: none).
fs::path scanned_roll(const std::string& name, uint32_t end_at) {
  const fs::path path = fresh_dir(name) / "image.tiff";
  auto layout = create_scan_file(path, H);
  EXPECT_TRUE(layout.ok()) << layout.error().message;
  auto writer = start_scan_writer(path, *layout);
  EXPECT_TRUE(writer.ok()) << writer.error().message;
  for (uint32_t i = 0; i < STRIPS; ++i) EXPECT_TRUE(writer->send(testing::pattern_strip(i, H)));
  if (end_at != 0) writer->end_at_column(end_at);
  const auto finished = writer->finish();
  EXPECT_TRUE(finished.ok()) << finished.error().message;
  return path;
}

// Tiles at every level whose columns start below `columns`.
uint64_t tiles_before(uint32_t columns) {
  const auto layout = scan_file_layout(H);
  uint64_t tiles = 0;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t wide = uint64_t{512} << j;
    tiles += (columns + wide - 1) / wide * layout->levels[j].tile_rows;
  }
  return tiles;
}

TEST(ScanWriterEnd, TheFinishedFileEndsAtTheColumnItWasGiven) {
  struct Case {
    uint32_t end_at;
    uint32_t kept_columns;  // level-0 columns whose tiles stay
  };
  const Case cases[] = {
      {3072, 3072},  // a tile boundary, as the automatic stop sets it
      {3000, 3072},  // inside a tile: that tile stays whole
      {512, 512},
  };
  const uint64_t data_start = scan_file_layout(H)->data_start;
  const fs::path whole = scanned_roll("end_whole", 0);
  ASSERT_EQ(fs::file_size(whole), data_start + tiles_before(STRIPS * 512) * TILE_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end_at);
    const fs::path path = scanned_roll("end_at", c.end_at);
    // The bytes on disk are the kept tiles and nothing more.
    EXPECT_EQ(fs::file_size(path), data_start + tiles_before(c.kept_columns) * TILE_BYTES);
    EXPECT_FALSE(fs::exists(path.string() + ".trim"));

    auto file = open_scan_file(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    for (uint64_t x = 0; x < STRIPS; ++x) {
      for (uint64_t y = 0; y < 2; ++y) {
        EXPECT_EQ(file->layout->tile_offset(0, x, y) != 0, x * 512 < c.kept_columns) << "tile " << x << "," << y;
      }
    }
    // What is kept reads as written, up to the last kept column.
    const uint32_t last = c.kept_columns - 64;
    auto px = read_scan_rect_rgb16(*file, 0, last, 0, 64, 16);
    ASSERT_TRUE(px.ok()) << px.error().message;
    for (uint64_t y = 0; y < 16; ++y)
      for (uint64_t x = 0; x < 64; ++x)
        ASSERT_EQ((*px)[(y * 64 + x) * 3], testing::pattern_sample(last + x, y, 0)) << x << "," << y;
    const auto view = testing::read_with_libtiff(path);
    EXPECT_EQ(view.levels.size(), SCAN_LEVELS) << view.complaints;
    // Cut back at its end, the scan is not taken for a trimmed one, which
    // would lose its trim and its re-detection at the next start.
    auto trimmed = scan_file_was_trimmed(*file);
    ASSERT_TRUE(trimmed.ok());
    EXPECT_FALSE(*trimmed);
  }
}

TEST(ScanWriterEnd, AColumnAtOrPastTheEndChangesNoByte) {
  const std::string whole = file_bytes(scanned_roll("past_whole", 0));
  for (const uint32_t end_at : {STRIPS * 512, STRIPS * 512 + 1024, 0u}) {
    EXPECT_TRUE(file_bytes(scanned_roll("past_end", end_at)) == whole) << end_at;
  }
}

// The cut cannot be made (its temporary file's place is taken): the file
// stays whole and final, and the scan is not reported as failed.
TEST(ScanWriterEnd, ACutThatFailsLeavesTheWholeFinishedFile) {
  const std::string whole = file_bytes(scanned_roll("cut_whole", 0));
  const fs::path path = fresh_dir("cut_fails") / "image.tiff";
  fs::create_directories(path.string() + ".trim/taken");
  auto layout = create_scan_file(path, H);
  ASSERT_TRUE(layout.ok());
  auto writer = start_scan_writer(path, *layout);
  ASSERT_TRUE(writer.ok());
  for (uint32_t i = 0; i < STRIPS; ++i) ASSERT_TRUE(writer->send(testing::pattern_strip(i, H)));
  writer->end_at_column(1024);
  EXPECT_TRUE(writer->finish().ok());
  EXPECT_TRUE(file_bytes(path) == whole);
}

}  // namespace
}  // namespace ostrel::pipeline
