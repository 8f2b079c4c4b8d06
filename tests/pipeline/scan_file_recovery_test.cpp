/*
 * Runs recovery on roll files whose writer never finished and checks how much film comes back. One
 * test kills a forked writer and compares the recovered file byte for byte with an uninterrupted
 * scan of the same strips; the other damages tile entries in four-column files and checks where
 * the roll then ends. In both, strips go in through a writer state, recovery works from the path
 * alone, and the file is opened again to see what a reader gets.
 */
#include "pipeline/scan_file/scan_file_recovery.h"

#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace ostrel::pipeline {
namespace {

using namespace testing;

// A child process writes a roll strip after strip and is killed in the
// middle; what it wrote comes back as a finalised roll.
TEST(RecoverUnfinalisedScan, AScanKilledMidWriteKeepsItsFilm) {
  constexpr uint32_t H = 1000;
  const auto path = fresh_dir("recover_killed") / "image.tiff";
  auto layout = create_scan_file(path, H).value();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // The child leaves by _exit, so it runs none of the exit handlers and flushes none of the
    // buffers it inherited from the test program. Codes 2 to 4 tell which step failed.
    auto state = open_scan_writer_state(path, layout, {});
    if (!state.ok()) _exit(2);
    for (uint32_t i = 0; i < 4000; ++i) {
      if (!write_strip_tiles(*state, pattern_strip(i % 64, H)).ok()) _exit(3);
      // The byte goes out only after its strip is written, so the bytes the parent reads never
      // outnumber the finished strips.
      const char done = 1;
      if (write(pipe_fds[1], &done, 1) != 1) _exit(4);
    }
    _exit(0);
  }
  // While the parent held its own write end open, the pipe would never report its end, and the
  // reads below would hang if the child died early.
  close(pipe_fds[1]);
  uint32_t told = 0;
  char byte;
  while (told < 6 && read(pipe_fds[0], &byte, 1) == 1) ++told;
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  ASSERT_EQ(told, 6u);

  auto before = open_scan_file(path);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->layout->tile_offset(0, 0, 0), 0u) << "an unfinalised file shows no tiles";

  auto recovered = recover_unfinalised_scan(path);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_TRUE(recovered->recovered);
  // The child may write further strips between its sixth byte and the kill, so six is only the
  // lower bound.
  EXPECT_GE(recovered->tile_columns, 6u);
  EXPECT_EQ(recovered->width_px, recovered->tile_columns * 512);

  auto file = open_scan_file(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(u64_at(file_bytes(path), image_width_pos(0)), recovered->width_px);
  const uint32_t columns = recovered->tile_columns;
  for (uint32_t x : {0u, 5u, columns - 1}) {
    SCOPED_TRACE(x);
    auto px = read_scan_rect_rgb16(*file, 0, x * 512, 0, 512, H).value();
    // Steps of 111 rows end on 9 × 111 = 999, the last row of 1000. The factor 3 picks the first
    // of each pixel's three samples.
    for (uint64_t y = 0; y < H; y += 111)
      for (uint64_t c = 0; c < 512; c += 61) ASSERT_EQ(px[(y * 512 + c) * 3], pattern_sample((x % 64) * 512 + c, y, 0));
  }
  const TiffView view = read_with_libtiff(path);
  EXPECT_EQ(view.complaints, "");
  ASSERT_EQ(view.levels.size(), SCAN_LEVELS);
  EXPECT_EQ(view.levels[0].width, recovered->width_px);
  for (const auto& l : view.levels) EXPECT_TRUE(l.all_tiles_read);

  // The recovered file is the one an uninterrupted scan of the kept strips
  // writes: no tile of the killed scan left behind, no stale index entry.
  const std::string finalised = file_bytes(path);
  {
    const auto reference = fresh_dir("recover_killed_reference") / "image.tiff";
    auto state = open_scan_writer_state(reference, create_scan_file(reference, H).value(), {}).value();
    for (uint32_t i = 0; i < columns; ++i) ASSERT_TRUE(write_strip_tiles(state, pattern_strip(i % 64, H)).ok());
    ASSERT_TRUE(finish_scan_file(state).ok());
    EXPECT_TRUE(file_bytes(reference) == finalised) << "the recovered file differs from a scan of its strips";
  }

  // Recovering again leaves the finalised file as it is.
  auto again = recover_unfinalised_scan(path);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->recovered);
  EXPECT_EQ(again->width_px, recovered->width_px);
  EXPECT_EQ(file_bytes(path), finalised);
}

// Only whole columns whose tiles lie inside the file are kept: a column with
// a missing tile, or one whose tile was cut off by the end of the file, ends
// the roll there.
TEST(RecoverUnfinalisedScan, KeepsWholeColumnsInsideTheFile) {
  constexpr uint32_t H = 1000;
  const auto layout = scan_file_layout(H);
  const auto& l0 = layout->levels[0];
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    // Columns kept of the four written. Zeroing the second tile of column 2 leaves columns 0 and
    // 1: column 3 is whole but lies after the gap.
    uint32_t columns;
  } cases[] = {
      {"untouched", [](const std::filesystem::path&) {}, 4},
      {"missing tile",
       [&](const std::filesystem::path& p) { poke_u64(p, l0.tile_offsets_pos + 8 * l0.slot_of(2, 1), 0); }, 2},
      {"tile past the end",
       [&](const std::filesystem::path& p) {
         // The offset itself is inside the file, but only 100 bytes follow it, less than a tile,
         // so column 3 is dropped.
         poke_u64(p, l0.tile_offsets_pos + 8 * l0.slot_of(3, 0), std::filesystem::file_size(p) - 100);
       },
       3},
      {"nothing written", [&](const std::filesystem::path& p) { poke_u64(p, l0.tile_offsets_pos, 0); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = fresh_dir("recover_cases") / "image.tiff";
    auto created = create_scan_file(path, H).value();
    {
      auto state = open_scan_writer_state(path, created, {}).value();
      for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(write_strip_tiles(state, pattern_strip(i, H)).ok());
    }  // never finished
    c.damage(path);
    auto r = recover_unfinalised_scan(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->tile_columns, c.columns);
    EXPECT_EQ(r->recovered, c.columns > 0);
    // Nothing was kept to look at, and c.columns - 1 would wrap round below.
    if (c.columns == 0) continue;
    auto file = open_scan_file(path);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_NE(file->layout->tile_offset(0, c.columns - 1, 1), 0u);
    // In the missing tile case this entry belongs to a tile that was written; it must read as
    // absent once its column is dropped.
    EXPECT_EQ(file->layout->tile_offset(0, c.columns, 0), 0u);
    EXPECT_NE(file->layout->tile_offset(13, 0, 0), 0u);
  }
  auto not_scan = recover_unfinalised_scan(fresh_dir("recover_cases"));
  ASSERT_FALSE(not_scan.ok());
}

}  // namespace
}  // namespace ostrel::pipeline
